// Many connections that hold places in a bot server and hardly talk: ones
// that never log in, or ones that log in and send a command every 9 s. With
// keepFull(), a thread of the crowd's own opens a new connection whenever
// the server drops one, as an attacker that wants to keep everyone else out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "net/socket.h"

namespace sim_testing {

class Crowd {
public:
    enum class Manner { NeverLogsIn, CommandEveryNineSeconds };
    static constexpr auto kCommandInterval = std::chrono::seconds(9);

    // Opens size connections one after the other, each greeted (and logged
    // in, with its first command answered) before the next. Raises the
    // process's descriptor limit if it must.
    Crowd(std::uint16_t port, std::size_t size, Manner manner);
    ~Crowd();  // stops the thread, closes every connection
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    void keepFull();
    std::size_t opened() const { return opened_.load(); }    // all connections made, the first ones included
    std::size_t dropped() const { return dropped_.load(); }  // closed by the server

private:
    struct Member {
        net::socket_t socket = net::kNoSocket;
        std::chrono::steady_clock::time_point nextCommand{};
    };
    bool open(Member& member);
    void run();

    std::uint16_t port_;
    Manner manner_;
    std::vector<Member> members_;
    std::atomic<std::size_t> opened_{0};
    std::atomic<std::size_t> dropped_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sim_testing
