// The key space of the one poller botsim's serving thread waits on: each
// owner of sockets has a range of its own, so an event's key says whose
// socket it is and which one.
#pragma once

#include <cstdint>

namespace poller_keys {

enum class Owner : std::uint64_t {
    Clients = 0,  // a game client's id
    Control = 1,  // the control channel: its listener, or a connection's number + 1
    Server = 2,   // the server's own: its wakeup and its listener
};

constexpr int kRangeShift = 62;
constexpr std::uint64_t kNumberMask = (std::uint64_t{1} << kRangeShift) - 1;

constexpr std::uint64_t key(Owner owner, std::uint64_t number) {
    return static_cast<std::uint64_t>(owner) << kRangeShift | (number & kNumberMask);
}
constexpr Owner ownerOf(std::uint64_t key) { return static_cast<Owner>(key >> kRangeShift); }
constexpr std::uint64_t numberOf(std::uint64_t key) { return key & kNumberMask; }

}  // namespace poller_keys
