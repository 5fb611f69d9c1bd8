// The link's counters and the cycle notice: what GetLinkInfo reports and what
// WaitForCycle waits for. The exchange thread writes them once per cycle;
// readers on any thread never wait for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The counters of one connection. One thread writes at a time (Connect's
// thread before it starts the exchange thread, then the exchange thread); a
// sequence counter (a seqlock) lets a reader retry when a write overlapped
// its read, so a reader never mixes two cycles. Release stores and acquire
// loads keep the counter's reads and writes on the right side of the fields.
class LinkCounters {
public:
    struct Values {
        std::uint64_t replies = 0;
        std::uint64_t lastReplyNs = 0;  // steady clock
        std::uint32_t roundTripUs = 0;
        std::uint64_t bytesSent = 0;
        std::uint64_t bytesReceived = 0;
    };
    using Clock = std::chrono::steady_clock;

    // Any thread: the values of one write.
    Values read() const {
        for (;;) {
            const std::uint32_t before = sequence_.load(std::memory_order_acquire);
            if (before & 1u) continue;
            const Values values = load(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) == before) return values;
        }
    }
    // Any thread: the reply count alone, one word.
    std::uint64_t replies() const { return replies_.load(std::memory_order_acquire); }

    // Connect: a new connection starts from zero, then its handshake is counted.
    void reset() { write(Values{}); }
    void countHandshake(std::size_t received, std::size_t sent) {
        Values values = current();
        values.bytesReceived += received;
        values.bytesSent += sent;
        write(values);
    }

    // The exchange thread: a command sent, a reply complete.
    void countSent(std::size_t sent) {
        Values values = current();
        values.bytesSent += sent;
        write(values);
    }
    void countReply(Clock::time_point sentAt, Clock::time_point receivedAt, std::size_t received) {
        using namespace std::chrono;
        Values values = current();
        ++values.replies;
        values.lastReplyNs = static_cast<std::uint64_t>(duration_cast<nanoseconds>(receivedAt.time_since_epoch()).count());
        values.roundTripUs = static_cast<std::uint32_t>(duration_cast<microseconds>(receivedAt - sentAt).count());
        values.bytesReceived += received;
        write(values);
    }

private:
    // The writing thread's own view needs no retry.
    Values current() const { return load(std::memory_order_relaxed); }

    Values load(std::memory_order order) const {
        Values values;
        values.replies = replies_.load(order);
        values.lastReplyNs = lastReplyNs_.load(order);
        values.roundTripUs = roundTripUs_.load(order);
        values.bytesSent = bytesSent_.load(order);
        values.bytesReceived = bytesReceived_.load(order);
        return values;
    }

    void write(const Values& values) {
        const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed);
        replies_.store(values.replies, std::memory_order_release);
        lastReplyNs_.store(values.lastReplyNs, std::memory_order_release);
        roundTripUs_.store(values.roundTripUs, std::memory_order_release);
        bytesSent_.store(values.bytesSent, std::memory_order_release);
        bytesReceived_.store(values.bytesReceived, std::memory_order_release);
        sequence_.store(sequence + 2, std::memory_order_release);
    }

    std::atomic<std::uint32_t> sequence_{0};
    std::atomic<std::uint64_t> replies_{0};
    std::atomic<std::uint64_t> lastReplyNs_{0};
    std::atomic<std::uint32_t> roundTripUs_{0};
    std::atomic<std::uint64_t> bytesSent_{0};
    std::atomic<std::uint64_t> bytesReceived_{0};
};

// Wakes the callers of WaitForCycle when a reply has been counted or the
// exchange thread has ended.
class CycleNotice {
public:
    // The exchange thread: at its start, after it has counted a reply, and at
    // every ending.
    void begin() { setEnded(false); }
    void replyCounted() {
        std::lock_guard<std::mutex> guard(lock_);
        wake_.notify_all();
    }
    void end() { setEnded(true); }

    // Waits until done() holds or the exchange thread has ended, at most until
    // deadline. Returns whether done() held; ended tells whether the thread had ended.
    template <typename Done>
    bool waitUntil(std::chrono::steady_clock::time_point deadline, Done done, bool& ended) {
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait_until(guard, deadline, [&] { return done() || ended_; });
        ended = ended_;
        return done();
    }

private:
    void setEnded(bool ended) {
        std::lock_guard<std::mutex> guard(lock_);
        ended_ = ended;
        wake_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool ended_ = true;  // no exchange thread runs
};
