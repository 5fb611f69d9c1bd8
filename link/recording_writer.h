// Records every packet of the link to a file. The exchange thread hands each
// packet to a bounded queue of slots allocated when the recording starts, and
// does nothing else: no lock waited for (but for a video set-up, a rare reply
// kept for later recordings, which waits for a gate that is only ever held for
// a copy), and no wake-up call at the link's own pace. A writer thread wakes
// every kWriterPause, or when the queue is a quarter full (cycles back to back
// fill it sooner), and writes what has queued up, block by block straight to the
// system, so a recording cut short by a crash is readable up to its last
// complete packet.
// When the queue is full the packet is dropped and counted: the exchange
// never waits for the disk and allocates nothing. A packet the file did not
// take (a write failed, or a stop gave up on it) is counted as dropped too,
// and the reason is kept for GetLinkInfo.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "botlink/botlink.h"
#include "link/recording_file.h"
#include "protocol/recording_format.h"

class RecordingWriter {
public:
    static constexpr std::uint32_t kSlots = 256;  // about half a second of cycles with video
    static constexpr std::chrono::milliseconds kWriterPause{20};
    // Queued slots that wake the writer before its pause is over.
    static constexpr std::uint32_t kWakeAt = kSlots / 4;
    // How long a stop waits for the writer to write what is queued; then the
    // rest is dropped and counted, so that a file that takes nothing (a pipe
    // nobody drains) never holds the caller or the process's exit.
    static constexpr std::chrono::milliseconds kStopLimit{BOT_RECORD_STOP_LIMIT_MS};

    // writerPause: how long the writer sleeps between rounds unless the
    // queue's filling wakes it.
    explicit RecordingWriter(std::chrono::milliseconds writerPause = kWriterPause) : writerPause_(writerPause) {}
    ~RecordingWriter();

    // Starts recording to path (null: none given), ending a recording in
    // progress first; a video set-up received before is written first,
    // marked as carried over.
    // Returns BOT_SUCCESS, BOT_RECORD_FAILED (no file), BOT_RECORD_WOULD_BLOCK
    // (a pipe that could hold the writer) or BOT_THREAD_START_FAILED.
    ResultCode start(const std::filesystem::path* path);
    // Ends the recording: what is queued is written (for at most kStopLimit),
    // then the count of dropped packets, and the file is closed. Harmless
    // when none runs. Start and stop may be called from any threads at once.
    void stop();

    // Any thread, never waits (but for a video set-up): queues one packet, or
    // counts it as dropped.
    void record(recording::Direction direction, std::uint64_t cycle, const std::uint8_t* packet, std::size_t size);
    // A new connection begins: the last one's video set-up no longer holds.
    void forgetVideoSetup();

    // Packets dropped by the current or last recording.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Why the current or last recording failed, cut to fit size bytes with
    // its terminating zero; "" while it writes fine.
    void copyError(char* out, std::size_t size) const;

private:
    struct Slot {
        std::uint64_t timeNs;
        std::uint64_t cycle;
        recording::Direction direction;
        recording::Origin origin;
        std::uint32_t size;
        std::uint8_t bytes[wire::kReplyMaxSize];
    };

    void stopLocked();
    bool fillingUp() const;
    void writeAll();
    void writeQueued();
    bool writeBlock(std::size_t size);
    void setError(const std::string& error);

    const std::chrono::milliseconds writerPause_;

    // Held by start() and stop() from beginning to end: one at a time.
    std::mutex control_;

    // Held by record() (tried, never waited for, but for a video set-up) and
    // by start() and stop() while they open or close the queue; never across
    // a write.
    std::mutex gate_;
    std::atomic<bool> open_{false};  // changed under gate_; record() looks first without it
    bool setupKept_ = false;
    Slot setup_{};  // the last video set-up of this connection, for the next start()
    std::unique_ptr<Slot[]> slots_;

    RecordFile file_;
    std::thread writer_;
    // Slots [written_, queued_) wait for the writer; both only grow, modulo 2^32.
    std::atomic<std::uint32_t> queued_{0};
    std::atomic<std::uint32_t> written_{0};
    // The writer sleeps on wake_ between rounds; only stop() wakes it early,
    // and waits on it for the writer to finish.
    std::mutex sleepLock_;
    std::condition_variable wake_;
    bool stopping_ = false;            // under sleepLock_
    bool finished_ = false;            // under sleepLock_
    std::atomic<bool> giveUp_{false};  // a stop waited kStopLimit: no more waiting for room
    std::atomic<std::uint64_t> dropped_{0};
    std::uint64_t recorded_ = 0;             // the writer's
    bool writing_ = false;                   // the writer's: false once the file failed
    std::unique_ptr<std::uint8_t[]> block_;  // the writer's: one block at a time

    mutable std::mutex errorLock_;
    std::string error_;  // under errorLock_
};
