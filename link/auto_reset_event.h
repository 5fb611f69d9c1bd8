// An auto-reset event: a signal wakes one waiter, or stays pending until the
// next wait if nobody waits.
#pragma once

#include <condition_variable>
#include <mutex>

class AutoResetEvent {
public:
    void signal() {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = true;
        wake_.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> guard(mutex_);
        wake_.wait(guard, [this] { return signalled_; });
        signalled_ = false;
    }
    void reset() {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool signalled_ = false;
};
