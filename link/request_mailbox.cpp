/*
 * Passes one request code at a time from a calling thread to the exchange thread and a result
 * back. The slot goes from empty to posted, sent and answered; close() can answer it early from
 * posted or sent. Only the caller that posted empties an answered slot, which lets the next one
 * in. All waits share changed_, hence notify_all throughout.
 */
#include "link/request_mailbox.h"

void RequestMailbox::open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    // Lets a caller that slept through a close and a reopening see that its connection is gone.
    ++openings_;
    slot_ = Slot::empty;
    code_ = 0;
}

void RequestMailbox::close(ResultCode code) {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = false;
    const Slot slot = slot_;
    if (slot == Slot::posted || slot == Slot::sent) {
        slot_ = Slot::answered;
        result_ = code;
    }
    changed_.notify_all();
}

void RequestMailbox::waitUntilEmpty() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return slot_ == Slot::empty; });
}

ResultCode RequestMailbox::request(std::uint8_t code, const std::function<void()>& posted) {
    std::unique_lock<std::mutex> guard(lock_);
    const std::uint32_t connection = openings_;
    const auto linkGone = [&] { return !open_ || openings_ != connection; };
    changed_.wait(guard, [&] { return linkGone() || slot_ == Slot::empty; });
    // Tested before the slot, so a free slot on a closed link is not taken.
    if (linkGone()) return BOT_NOT_CONNECTED;

    slot_ = Slot::posted;
    code_ = code;
    if (posted) {
        guard.unlock();
        posted();
        guard.lock();
    }
    // An answer given while posted() ran is not missed, as the slot is tested before sleeping.
    changed_.wait(guard, [this] { return slot_ == Slot::answered; });
    const ResultCode result = result_;
    slot_ = Slot::empty;
    code_ = 0;
    changed_.notify_all();
    return result;
}

bool RequestMailbox::requestOut() {
    const Slot slot = slot_.load();
    return slot == Slot::posted || slot == Slot::sent;
}

std::uint8_t RequestMailbox::takeForSending(Clock::time_point now) {
    if (slot_.load() != Slot::posted) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    // Tested again under the lock, because close() may have answered the request since the first
    // look.
    if (slot_ != Slot::posted) return 0;
    slot_ = Slot::sent;
    sentAt_ = now;
    return code_;
}

std::uint8_t RequestMailbox::answer(ResultCode result) {
    std::lock_guard<std::mutex> guard(lock_);
    if (slot_ != Slot::sent) return 0;
    slot_ = Slot::answered;
    result_ = result;
    changed_.notify_all();
    return code_;
}

void RequestMailbox::loseSent(ResultCode code) {
    std::lock_guard<std::mutex> guard(lock_);
    if (slot_ != Slot::sent) return;
    slot_ = Slot::answered;
    result_ = code;
    changed_.notify_all();
}

void RequestMailbox::expireUnanswered(Clock::time_point arrived, std::chrono::milliseconds limit) {
    if (slot_.load() != Slot::sent) return;
    std::lock_guard<std::mutex> guard(lock_);
    // Exactly limit is still in time: with 1000 ms, a reply 1000 ms after sending leaves the
    // request waiting, and one at 1001 ms ends it.
    if (slot_ != Slot::sent || arrived - sentAt_ <= limit) return;
    slot_ = Slot::answered;
    result_ = BOT_REQUEST_TIMED_OUT;
    changed_.notify_all();
}
