// Where one reply ends in a stream of bytes: every reader of replies (the
// link, the test clients, the benchmarks, the recording readers) decides it
// here. The length field is the peer's word, so a length outside the reply's
// bounds is refused before anything waits for or stores that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire {

struct ReplyFraming {
    enum class State {
        incomplete,  // `missing` more bytes are needed before anything can be decided
        whole,       // the first `length` bytes are one reply; any after it begin the next
        badLength,   // the length field is outside kReplyFixedSize..kReplyMaxSize
    };
    State state = State::incomplete;
    std::size_t length = 0;   // the reply's length field, once its two bytes are there
    std::size_t missing = 0;  // while incomplete: bytes to wait for, at most kReplyMaxSize
};

// How far the `count` bytes at `bytes` (the start of a reply) go.
ReplyFraming frameReply(const std::uint8_t* bytes, std::size_t count);

// Whether the `size` bytes at `bytes` are exactly one whole reply, as a
// recording stores each packet.
bool isWholeReply(const std::uint8_t* bytes, std::size_t size);

}  // namespace wire
