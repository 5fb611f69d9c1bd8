/*
 * Hands stamped lines from the calling threads to one writer thread through the buffer waiting_,
 * guarded by mutex_. line() folds repeats and appends; writeLoop() swaps the buffer out under the
 * lock and writes it with the lock released, so a slow console does not hold up callers. The
 * destructor sets a deadline, wakes the writer and joins it.
 */
#include "sim/game/event_log.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "sim/game/console.h"

namespace {

constexpr int kWriteSliceMs = 100;  // how often a writer that waits for room looks whether to give up

std::string stamped(double seconds, const std::string& text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ", seconds);
    return stamp + text + '\n';
}

}  // namespace

// writer_ is declared last, so the thread starts only once the members it uses are initialised.
EventLog::EventLog(std::FILE* out, std::size_t capacity)
    : out_(out), capacity_(capacity), start_(Clock::now()), writer_([this] { writeLoop(); }) {}

EventLog::~EventLog() {
    {
        std::lock_guard lock(mutex_);
        tellRepeats();
        stopping_ = true;
        giveUpAt_ = Clock::now() + kDrainLimit;
    }
    changed_.notify_all();
    writer_.join();
}

double EventLog::secondsSinceStart() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void EventLog::line(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (text == lastText_) {
        if (repeats_++ == 0) {
            firstRepeat_ = Clock::now();
            changed_.notify_one();  // the writer tells the repeats if no other line comes in time
        } else if (Clock::now() - firstRepeat_ >= kFoldLimit) {
            tellRepeats();
        }
        return;
    }
    // The count has to go before the new text: A, A, A, B comes out as A, "... repeated 2 times",
    // B.
    tellRepeats();
    lastText_ = text;
    append(text);
}

void EventLog::append(const std::string& text) {
    const std::string line = stamped(secondsSinceStart(), text);
    if (waiting_.size() + line.size() > capacity_) {
        ++dropped_;
        return;
    }
    waiting_ += line;
    changed_.notify_one();
}

// lastText_ is kept, so further equal lines start a new count.
void EventLog::tellRepeats() {
    if (repeats_ == 0) return;
    append("... repeated " + std::to_string(repeats_) + (repeats_ == 1 ? " time" : " times"));
    repeats_ = 0;
}

void EventLog::writeLoop() {
    std::string batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (repeats_ > 0 && Clock::now() - firstRepeat_ >= kFoldLimit) tellRepeats();
        if (!waiting_.empty() || dropped_ > 0) {
            batch.clear();
            batch.swap(waiting_);
            const std::uint64_t dropped = std::exchange(dropped_, 0);
            lock.unlock();
            write(batch);
            if (dropped > 0)
                write(stamped(secondsSinceStart(),
                              "... " + std::to_string(dropped) + " lines dropped: the console did not keep up"));
            lock.lock();
            // Look again before waiting: a line that came during the write notified a thread that
            // was not waiting.
            continue;
        }
        if (stopping_) return;
        if (repeats_ > 0) changed_.wait_until(lock, firstRepeat_ + kFoldLimit);
        else changed_.wait(lock);
    }
}

void EventLog::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size() && !gone_) {
        const long written = console::writeSome(out_, text.data() + done, text.size() - done, kWriteSliceMs);
        if (written == console::kGone) {
            gone_ = true;
            return;
        }
        done += static_cast<std::size_t>(written);
        if (written == 0) {
            // Until the destructor sets giveUpAt_ it is the latest time there is, so a stuck
            // console is retried without end.
            std::lock_guard lock(mutex_);
            if (Clock::now() >= giveUpAt_) return;
        }
    }
}
