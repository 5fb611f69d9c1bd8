/*
 * Moves packets from the threads that call record() to a file through a ring of slots drained by
 * one writer thread. start() opens the file, resets the counters and launches the writer before it
 * opens the queue; stopLocked() undoes this in reverse, closing the queue first so that the
 * writer's last round finds everything queued. gate_ orders the producers, queued_ and written_
 * hand slots over and back, and sleepLock_ guards only the writer's sleep and its end. The latest
 * video set-up is kept outside the ring, so it outlives a recording and can begin the next one.
 */
#include "link/recording_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "protocol/wire.h"

namespace {

std::uint64_t nowNs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

bool isVideoSetup(recording::Direction direction, std::uint64_t cycle, const std::uint8_t* packet, std::size_t size) {
    // The size test comes before the index, so a packet too short to hold a type byte is simply no
    // set-up.
    return direction == recording::Direction::toClient && cycle > 0 && size > wire::kReplyTypeOffset &&
           packet[wire::kReplyTypeOffset] == wire::kTypeVideoSetup;
}

}  // namespace

RecordingWriter::~RecordingWriter() { stop(); }

ResultCode RecordingWriter::start(const std::filesystem::path* path) {
    std::lock_guard<std::mutex> control(control_);
    // The old recording ends before the new path is looked at, so a null or unopenable path still
    // leaves nothing running.
    stopLocked();
    if (path == nullptr) {
        setError("no path");
        return BOT_RECORD_FAILED;
    }
    std::string why;
    switch (file_.open(*path, why)) {
    case RecordFile::Opened::failed: setError(why); return BOT_RECORD_FAILED;
    case RecordFile::Opened::wouldBlock: setError(why); return BOT_RECORD_WOULD_BLOCK;
    case RecordFile::Opened::yes: break;
    }
    // Slots and block are allocated once and kept for later recordings.
    if (!slots_) slots_ = std::make_unique<Slot[]>(kSlots);
    if (!block_) block_ = std::make_unique<std::uint8_t[]>(recording::kLargestPacketBlock);
    setError("");
    // Plain resets are enough here: the old writer has been joined and open_ is false, so no
    // thread touches the queue.
    queued_ = 0;
    written_ = 0;
    recorded_ = 0;
    dropped_ = 0;
    writing_ = true;
    giveUp_ = false;
    stopping_ = false;  // the writer is not running: no lock needed
    finished_ = false;
    try {
        writer_ = std::thread(&RecordingWriter::writeAll, this);
    } catch (const std::system_error&) {
        file_.close();
        return BOT_THREAD_START_FAILED;
    }
    // open_ is still false, so no producer can be writing slot 0. A set-up that arrived just
    // before this lock is in setup_ and gets copied; one arriving after it is queued as a live
    // packet.
    std::lock_guard<std::mutex> guard(gate_);
    if (setupKept_) {
        slots_[0] = setup_;
        slots_[0].origin = recording::Origin::carriedOver;
        queued_.store(1, std::memory_order_release);
    }
    open_ = true;
    return BOT_SUCCESS;
}

void RecordingWriter::stop() {
    std::lock_guard<std::mutex> control(control_);
    stopLocked();
}

void RecordingWriter::stopLocked() {
    {
        std::lock_guard<std::mutex> guard(gate_);
        // Taking the gate waits out a record() in the middle of its copy; after this, queued_ no
        // longer grows.
        open_ = false;
    }
    if (!writer_.joinable()) return;
    {
        std::unique_lock<std::mutex> guard(sleepLock_);
        stopping_ = true;
        // wait_for releases sleepLock_ while it waits, which the writer needs to see stopping_ and
        // later to set finished_.
        wake_.notify_all();
        // The writer gives up waiting for room once told, within a poll.
        if (!wake_.wait_for(guard, kStopLimit, [this] { return finished_; })) giveUp_ = true;
    }
    // The join comes after sleepLock_ is released, as the writer takes it once more before it
    // ends. The file is closed only when nobody can write to it.
    writer_.join();
    file_.close();
}

void RecordingWriter::record(recording::Direction direction, std::uint64_t cycle, const std::uint8_t* packet,
                             std::size_t size) {
    const bool setup = isVideoSetup(direction, cycle, packet, size);
    // With no recording open, only a video set-up is kept: nothing else needs the gate.
    if (!setup && !open_.load()) return;
    std::unique_lock<std::mutex> guard(gate_, std::defer_lock);
    if (setup) {
        guard.lock();                // rare, and the gate is held for moments only: the set-up must not be lost
    } else if (!guard.try_lock()) {  // a start or stop in progress holds the gate
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Tested before any copy, since a slot holds kReplyMaxSize bytes; an oversized set-up is not
    // kept either.
    if (size > wire::kReplyMaxSize) {
        if (open_) dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const auto fill = [&](Slot& slot) {
        slot.timeNs = nowNs();
        slot.cycle = cycle;
        slot.direction = direction;
        slot.origin = recording::Origin::live;
        slot.size = static_cast<std::uint32_t>(size);
        std::memcpy(slot.bytes, packet, size);
    };
    // Kept even with no recording open, and with its own arrival time, which the carried-over copy
    // retains.
    if (setup) {
        fill(setup_);
        setupKept_ = true;
    }
    if (!open_) return;
    const std::uint32_t queued = queued_.load(std::memory_order_relaxed);
    // Unsigned subtraction stays right when the counters wrap: queued 2 and written 4294967290
    // give 8 waiting. The acquire pairs with the writer's release, so a slot is reused only after
    // its bytes were read.
    if (queued - written_.load(std::memory_order_acquire) >= kSlots) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    fill(slots_[queued % kSlots]);
    // Release publishes the filled slot: the writer that sees the new count also sees its
    // contents.
    queued_.store(queued + 1, std::memory_order_release);
    // Once as the queue fills up to a quarter: the writer is not to wait out its pause.
    if (queued + 1 - written_.load(std::memory_order_acquire) == kWakeAt) {
        { std::lock_guard<std::mutex> sleeping(sleepLock_); }
        // Passing through sleepLock_ first ensures the writer is either asleep or yet to test
        // fillingUp(), so the wake-up cannot fall between its test and its sleep. With 256 slots
        // this happens at exactly 64 waiting, not for each packet beyond.
        wake_.notify_all();
    }
}

bool RecordingWriter::fillingUp() const {
    return queued_.load(std::memory_order_acquire) - written_.load(std::memory_order_relaxed) >= kWakeAt;
}

void RecordingWriter::forgetVideoSetup() {
    std::lock_guard<std::mutex> guard(gate_);
    setupKept_ = false;
}

void RecordingWriter::copyError(char* out, std::size_t size) const {
    if (size == 0) return;
    std::lock_guard<std::mutex> guard(errorLock_);
    // One byte is reserved for the terminator: "abcdef" with size 4 becomes "abc".
    const std::size_t length = std::min(error_.size(), size - 1);
    std::memcpy(out, error_.data(), length);
    out[length] = '\0';
}

void RecordingWriter::setError(const std::string& error) {
    std::lock_guard<std::mutex> guard(errorLock_);
    error_ = error;
}

// The writer thread: the file's header, then every round the queued slots,
// then after the stop one last round and the statistics. Once the file has
// failed, what comes is counted as dropped instead.
void RecordingWriter::writeAll() {
    writing_ = writeBlock(recording::writeFileHeader(block_.get()));
    for (bool last = false; !last;) {
        {
            std::unique_lock<std::mutex> guard(sleepLock_);
            wake_.wait_for(guard, writerPause_, [this] { return stopping_ || fillingUp(); });
            // Read before the round, so a stop that arrives during writeQueued() still gets a full
            // round of its own.
            last = stopping_;
        }
        writeQueued();
    }
    if (writing_) writeBlock(recording::writeStatisticsBlock(block_.get(), nowNs(), recorded_, dropped_.load()));
    std::lock_guard<std::mutex> guard(sleepLock_);
    finished_ = true;
    wake_.notify_all();
}

void RecordingWriter::writeQueued() {
    // The end is fixed on entry; packets queued meanwhile wait for the next round.
    const std::uint32_t queued = queued_.load(std::memory_order_acquire);
    for (std::uint32_t written = written_.load(std::memory_order_relaxed); written != queued; ++written) {
        const Slot& slot = slots_[written % kSlots];
        if (writing_)
            writing_ = writeBlock(recording::writePacketBlock(block_.get(), slot.timeNs, slot.direction, slot.cycle,
                                                              slot.bytes, slot.size, slot.origin));
        if (writing_) ++recorded_;
        else dropped_.fetch_add(1, std::memory_order_relaxed);
        // Advanced even when the write failed, so that the ring keeps emptying and producers find
        // room.
        written_.store(written + 1, std::memory_order_release);
    }
}

bool RecordingWriter::writeBlock(std::size_t size) {
    std::string why;
    switch (file_.write(block_.get(), size, giveUp_, why)) {
    case RecordFile::Written::all: return true;
    case RecordFile::Written::failed: setError(why); return false;
    case RecordFile::Written::gaveUp:
        setError("stopped with packets unwritten: the file took nothing for " + std::to_string(kStopLimit.count()) +
                 " ms");
        return false;
    }
    return false;
}
