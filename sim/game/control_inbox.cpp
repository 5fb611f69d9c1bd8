#include "sim/game/control_inbox.h"

std::optional<std::string> ControlInbox::ask(std::string line, std::chrono::milliseconds limit,
                                             const std::function<void()>& wake) {
    auto request = std::make_shared<Request>();
    request->line = std::move(line);
    std::unique_lock lock(mutex_);
    if (closed_ || waiting_.size() >= kMaxWaiting) return std::nullopt;
    waiting_.push_back(request);
    wake();
    // A request whose time is up stays queued: the serving thread answers it
    // all the same, as the channel would, and nobody reads that answer.
    answered_.wait_for(lock, limit, [&] { return request->answer.has_value() || closed_; });
    return request->answer;
}

void ControlInbox::answerAll(const std::function<std::string(const std::string&)>& answer) {
    std::unique_lock lock(mutex_);
    if (waiting_.empty()) return;
    std::deque<std::shared_ptr<Request>> batch;
    batch.swap(waiting_);
    lock.unlock();
    for (const std::shared_ptr<Request>& request : batch) {
        std::string line = answer(request->line);
        lock.lock();
        request->answer = std::move(line);
        lock.unlock();
    }
    answered_.notify_all();
}

void ControlInbox::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        waiting_.clear();
    }
    answered_.notify_all();
}
