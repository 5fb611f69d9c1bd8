// Records every packet of the link to a file. The exchange thread hands each
// packet to a bounded queue of slots allocated when the recording starts, and
// does nothing else: no lock waited for, no wake-up call. A writer thread
// wakes every kWriterPause, writes what has queued up and flushes it, so a
// recording cut short by a crash is readable up to its last complete packet.
// When the queue is full the packet is dropped and counted: the exchange
// never waits for the disk and allocates nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "botlink/botlink.h"
#include "protocol/recording.h"

class Recorder {
public:
    static constexpr std::uint32_t kSlots = 256;  // about half a second of cycles with video
    static constexpr std::chrono::milliseconds kWriterPause{20};

    ~Recorder();

    // Starts recording to path, ending a recording in progress first. Returns
    // BOT_SUCCESS, BOT_RECORD_FAILED (no file) or BOT_THREAD_START_FAILED.
    ResultCode start(const std::filesystem::path& path);
    // Ends the recording: what is queued is written, then the count of
    // dropped packets, and the file is closed. Harmless when none runs.
    void stop();

    // Any thread, never waits: queues one packet, or counts it as dropped.
    void record(recording::Direction direction, std::uint64_t cycle, const std::uint8_t* packet, std::size_t size);

    // Packets dropped by the current or last recording.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Slot {
        std::uint64_t timeNs;
        std::uint64_t cycle;
        recording::Direction direction;
        std::uint32_t size;
        std::uint8_t bytes[wire::kReplyMaxSize];
    };

    void writeAll();
    void write(const std::uint8_t* bytes, std::size_t size);

    // Held by record() (tried, never waited for) and by start() and stop()
    // while they open or close the queue.
    std::mutex gate_;
    bool open_ = false;
    std::unique_ptr<Slot[]> slots_;
    std::FILE* file_ = nullptr;
    std::thread writer_;
    // Slots [written_, queued_) wait for the writer; both only grow, modulo 2^32.
    std::atomic<std::uint32_t> queued_{0};
    std::atomic<std::uint32_t> written_{0};
    // The writer sleeps on wake_ between rounds; only stop() wakes it early.
    std::mutex sleepLock_;
    std::condition_variable wake_;
    bool stopping_ = false;  // under sleepLock_
    std::atomic<std::uint64_t> dropped_{0};
    std::uint64_t recorded_ = 0;  // the writer's
    std::unique_ptr<std::uint8_t[]> block_;  // the writer's: one block at a time
};
