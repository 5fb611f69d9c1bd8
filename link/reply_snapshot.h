// The fixed part of the latest reply, published by the exchange thread and
// read by the queries from any thread without waiting. A sequence counter
// (a seqlock) lets a reader retry when a publication overlapped its read, so
// no value is ever made of two replies. Release stores and acquire loads of
// the words keep the counter's reads and writes on the right side of them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/wire.h"

class ReplySnapshot {
public:
    // Only the exchange thread publishes.
    void publish(const std::uint8_t* fixedPart) {
        beginPublish(fixedPart);
        endPublish();
    }
    // The two steps of publish, apart only in the test that holds a
    // publication half-done: the counter odd and the words stored, then the
    // counter even again.
    void beginPublish(const std::uint8_t* fixedPart) {
        const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed);
        for (std::size_t i = 0; i < kWords; ++i) {
            std::uint32_t word;
            std::memcpy(&word, fixedPart + 4 * i, 4);
            words_[i].store(word, std::memory_order_release);
        }
    }
    void endPublish() { sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    // Copies size bytes from offset of one published reply into out.
    void read(std::size_t offset, std::size_t size, std::uint8_t* out) const {
        const std::size_t first = offset / 4;
        const std::size_t last = (offset + size + 3) / 4;
        std::uint8_t copy[4 * kWords];
        for (;;) {
            std::uint32_t before = sequence_.load(std::memory_order_acquire);
            if (before & 1u) continue;
            for (std::size_t i = first; i < last; ++i) {
                std::uint32_t word = words_[i].load(std::memory_order_acquire);
                std::memcpy(copy + 4 * i, &word, 4);
            }
            if (sequence_.load(std::memory_order_relaxed) == before) break;
        }
        std::memcpy(out, copy + offset, size);
    }

private:
    static constexpr std::size_t kWords = wire::kReplyFixedSize / 4;
    static_assert(wire::kReplyFixedSize % 4 == 0);
    std::atomic<std::uint32_t> sequence_{0};
    std::array<std::atomic<std::uint32_t>, kWords> words_{};
};
