// Recordings made by hand, packet by packet, for the tests and benchmarks of
// the tools that read them.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/packets.h"
#include "protocol/recording_format.h"

namespace testing_support {

class CraftedRecording {
public:
    using Bytes = std::vector<std::uint8_t>;

    CraftedRecording();  // the file's header

    // One packet in its block.
    void add(std::uint64_t timeNs, recording::Direction direction, std::uint64_t cycle, const Bytes& packet,
             recording::Origin origin = recording::Origin::live);
    // The greeting, then this login, 1 us later.
    void handshake(std::uint64_t timeNs, const wire::Login& login);
    // A command at timeNs and its reply (a fixed part only) roundTripNs later.
    void exchange(std::uint64_t timeNs, std::uint64_t cycle, const wire::Command& command,
                  const wire::ReplyHeader& reply, std::uint64_t roundTripNs);

    // The file so far; a writer of a long recording may empty it as it goes.
    Bytes& bytes() { return file_; }

private:
    Bytes file_;
    Bytes block_;
};

}  // namespace testing_support
