// A value that one thread writes and any thread reads without waiting for the
// writer. A sequence counter, odd while a write is under way, lets a reader
// retry when a write overlapped its read, so a reader never mixes two writes.
// The value is kept as atomic words: release stores and acquire loads of the
// words keep the counter's reads and writes on the right side of them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename T>
class Seqlock {
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(sizeof(T) % 4 == 0, "the value is kept in 4-byte words");

public:
    // The writing thread only.
    void write(const T& value) {
        beginWrite(value);
        endWrite();
    }
    // The two steps of write: the counter odd and the words stored, then the
    // counter even again.
    void beginWrite(const T& value) {
        sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
        for (std::size_t i = 0; i < kWords; ++i) {
            std::uint32_t word;
            std::memcpy(&word, bytes + 4 * i, 4);
            words_[i].store(word, std::memory_order_release);
        }
    }
    void endWrite() { sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    // The writing thread's own view needs no retry.
    T current() const {
        T value;
        copyWords(0, kWords, std::memory_order_relaxed, reinterpret_cast<unsigned char*>(&value));
        return value;
    }

    // Any thread: the value of one write.
    T read() const {
        T value;
        readBytes(0, sizeof(T), &value);
        return value;
    }
    // Any thread: size bytes from offset of the value of one write, reading
    // only the words that hold them.
    void readBytes(std::size_t offset, std::size_t size, void* out) const {
        const std::size_t first = offset / 4;
        const std::size_t last = (offset + size + 3) / 4;
        unsigned char copy[sizeof(T)];
        for (;;) {
            const std::uint32_t before = sequence_.load(std::memory_order_acquire);
            if (before & 1u) continue;
            copyWords(first, last, std::memory_order_acquire, copy);
            if (sequence_.load(std::memory_order_relaxed) == before) break;
        }
        std::memcpy(out, copy + offset, size);
    }

private:
    static constexpr std::size_t kWords = sizeof(T) / 4;

    void copyWords(std::size_t first, std::size_t last, std::memory_order order, unsigned char* out) const {
        for (std::size_t i = first; i < last; ++i) {
            const std::uint32_t word = words_[i].load(order);
            std::memcpy(out + 4 * i, &word, 4);
        }
    }

    std::atomic<std::uint32_t> sequence_{0};
    std::array<std::atomic<std::uint32_t>, kWords> words_{};
};
