// The link's counters and the cycle notice: what GetLinkInfo reports and what
// WaitForCycle waits for. The exchange thread writes them once per cycle;
// readers on any thread never wait for it.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "link/seqlock.h"

// The counters of one connection. One thread writes at a time (Connect's
// thread before it starts the exchange thread, then the exchange thread);
// a reader never mixes two cycles.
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
    Values read() const { return values_.read(); }
    // Any thread: the reply count alone.
    std::uint64_t replies() const {
        std::uint64_t replies;
        values_.readBytes(offsetof(Values, replies), sizeof replies, &replies);
        return replies;
    }

    // Connect: a new connection starts from zero, then its handshake is counted.
    void reset() { values_.write(Values{}); }
    void countHandshake(std::size_t received, std::size_t sent) {
        Values values = values_.current();
        values.bytesReceived += received;
        values.bytesSent += sent;
        values_.write(values);
    }

    // The exchange thread: a command sent, a reply complete.
    void countSent(std::size_t sent) {
        Values values = values_.current();
        values.bytesSent += sent;
        values_.write(values);
    }
    void countReply(Clock::time_point sentAt, Clock::time_point receivedAt, std::size_t received) {
        using namespace std::chrono;
        Values values = values_.current();
        ++values.replies;
        values.lastReplyNs =
            static_cast<std::uint64_t>(duration_cast<nanoseconds>(receivedAt.time_since_epoch()).count());
        values.roundTripUs = static_cast<std::uint32_t>(duration_cast<microseconds>(receivedAt - sentAt).count());
        values.bytesReceived += received;
        values_.write(values);
    }

private:
    Seqlock<Values> values_;
};

// Wakes the callers of WaitForCycle when a reply has been counted or the
// exchange thread has ended.
class CycleNotice {
public:
    // The exchange thread: at its start, after it has counted a reply, and at
    // every ending.
    void begin() { setEnded(false); }
    // Takes the lock only when a caller waits: a waiter counts itself in
    // before it looks at the replies, and the reply was counted before this
    // looks at the waiters, so either the waiter sees the reply or it is seen
    // here and woken.
    void replyCounted() {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (waiters_.load(std::memory_order_relaxed) == 0) return;
        std::lock_guard<std::mutex> guard(lock_);
        wake_.notify_all();
    }
    void end() { setEnded(true); }

    // Waits until done() holds or the exchange thread has ended, at most until
    // deadline. Returns whether done() held; ended tells whether the thread had ended.
    template <typename Done>
    bool waitUntil(std::chrono::steady_clock::time_point deadline, Done done, bool& ended) {
        std::unique_lock<std::mutex> guard(lock_);
        waiters_.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        wake_.wait_until(guard, deadline, [&] { return done() || ended_; });
        waiters_.fetch_sub(1, std::memory_order_relaxed);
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
    std::atomic<int> waiters_{0};
    bool ended_ = true;  // no exchange thread runs
};
