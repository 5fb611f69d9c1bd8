// The fixed part of the latest reply, published by the exchange thread and
// read by the queries from any thread without waiting; no value is ever made
// of two replies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "link/seqlock.h"
#include "protocol/wire.h"

class ReplySnapshot {
public:
    // Only the exchange thread publishes.
    void publish(const std::uint8_t* fixedPart) {
        beginPublish(fixedPart);
        endPublish();
    }
    // The two steps of publish, apart only in the test that holds a
    // publication half-done.
    void beginPublish(const std::uint8_t* fixedPart) {
        FixedPart copy;
        std::memcpy(copy.data(), fixedPart, copy.size());
        latest_.beginWrite(copy);
    }
    void endPublish() { latest_.endWrite(); }

    // Copies size bytes from offset of one published reply into out.
    void read(std::size_t offset, std::size_t size, std::uint8_t* out) const { latest_.readBytes(offset, size, out); }

private:
    using FixedPart = std::array<std::uint8_t, wire::kReplyFixedSize>;
    Seqlock<FixedPart> latest_;
};
