/*
 * Moves packets from the exchange to a file through a ring of slots. record fills a slot and
 * publishes it by raising queued_; the writer thread turns slots into blocks and frees them by
 * raising written_. start resets the counters only while the gate is closed and no writer runs;
 * stop closes the gate, lets the writer drain the ring, and then adds the statistics block itself.
 */
#include "link/recorder.h"

#include "link/file_open.h"

#include <chrono>
#include <cstring>
#include <system_error>

namespace {

std::uint64_t nowNs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

Recorder::~Recorder() { stop(); }

ResultCode Recorder::start(const std::filesystem::path& path) {
    stop();
    std::FILE* file = openForWriting(path);
    if (file == nullptr) return BOT_RECORD_FAILED;
    if (!slots_) slots_ = std::make_unique<Slot[]>(kSlots);
    if (!block_) block_ = std::make_unique<std::uint8_t[]>(recording::kLargestPacketBlock);
    file_ = file;
    write(block_.get(), recording::writeFileHeader(block_.get()));
    std::fflush(file_);
    queued_ = 0;
    written_ = 0;
    recorded_ = 0;
    dropped_ = 0;
    stopping_ = false;  // the writer is not running: no lock needed
    try {
        writer_ = std::thread(&Recorder::writeAll, this);
    } catch (const std::system_error&) {
        std::fclose(file_);
        file_ = nullptr;
        return BOT_THREAD_START_FAILED;
    }
    // The gate opens last, when file, slots and counters are ready; a failed start leaves it
    // closed.
    std::lock_guard<std::mutex> guard(gate_);
    open_ = true;
    return BOT_SUCCESS;
}

void Recorder::stop() {
    {
        std::lock_guard<std::mutex> guard(gate_);
        // Closed before the writer is told to stop, so that nothing can be queued after its last
        // round.
        open_ = false;
    }
    if (!writer_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(sleepLock_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
    // After the join, block_, recorded_ and file_ are this thread's to use.
    write(block_.get(), recording::writeStatisticsBlock(block_.get(), nowNs(), recorded_, dropped_.load()));
    std::fclose(file_);
    file_ = nullptr;
}

void Recorder::record(recording::Direction direction, std::uint64_t cycle, const std::uint8_t* packet,
                      std::size_t size) {
    std::unique_lock<std::mutex> guard(gate_, std::try_to_lock);
    if (!guard.owns_lock()) {  // a start or stop in progress holds the gate
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!open_) return;
    const std::uint32_t queued = queued_.load(std::memory_order_relaxed);
    // The unsigned difference survives the wrap: queued 3 and written 4294967295 give 4 waiting.
    // The acquire ensures the writer has finished with a slot before it is filled again.
    if (queued - written_.load(std::memory_order_acquire) >= kSlots || size > wire::kReplyMaxSize) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Slot& slot = slots_[queued % kSlots];
    slot.timeNs = nowNs();
    slot.cycle = cycle;
    slot.direction = direction;
    slot.size = static_cast<std::uint32_t>(size);
    std::memcpy(slot.bytes, packet, size);
    // Published only once the slot is filled; the release pairs with the writer's acquire.
    queued_.store(queued + 1, std::memory_order_release);
}

// The writer thread: every round writes the queued slots and flushes them,
// so the file holds whole blocks up to the last one written. After the stop,
// one last round takes what is left.
void Recorder::writeAll() {
    for (bool last = false; !last;) {
        {
            std::unique_lock<std::mutex> guard(sleepLock_);
            wake_.wait_for(guard, kWriterPause, [this] { return stopping_; });
            // Read before queued_, so a round that sees the stop also sees the final queue.
            last = stopping_;
        }
        std::uint32_t written = written_.load(std::memory_order_relaxed);
        const std::uint32_t queued = queued_.load(std::memory_order_acquire);
        if (written == queued) continue;
        for (; written != queued; ++written) {
            const Slot& slot = slots_[written % kSlots];
            write(block_.get(), recording::writePacketBlock(block_.get(), slot.timeNs, slot.direction, slot.cycle,
                                                            slot.bytes, slot.size));
            ++recorded_;
            // Frees the slot at once, so record can reuse it before the round ends.
            written_.store(written + 1, std::memory_order_release);
        }
        std::fflush(file_);
    }
}

void Recorder::write(const std::uint8_t* bytes, std::size_t size) { std::fwrite(bytes, 1, size, file_); }
