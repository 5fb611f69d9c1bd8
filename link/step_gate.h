// Step mode's gate: the exchange thread waits here before each command until
// the controller lets one command go (BotStep, or WaitForCycle when no
// command is in flight). One command per release; a release waits until the
// thread is at the gate, so that the reply it waits for is the one to the
// command it let go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class StepGate {
public:
    using Clock = std::chrono::steady_clock;

    // The exchange thread: at its start and at every ending.
    void begin() { setRunning(true); }
    void end() { setRunning(false); }

    // The exchange thread: waits until a command is let go or goOn() holds;
    // true when let go. Whoever makes goOn() hold calls wake().
    bool await(const std::function<bool()>& goOn) {
        std::unique_lock<std::mutex> guard(lock_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return released_ || goOn(); });
        waiting_ = false;
        const bool released = released_;
        released_ = false;
        return released;
    }

    // The controller: lets one command go once the thread waits at the gate,
    // at most until deadline. cycleBefore() is read while the thread still
    // waits, so that the command's reply is the first one after it. False
    // when the deadline passed or the thread ended first.
    bool release(Clock::time_point deadline, const std::function<std::uint64_t()>& cycleBefore, std::uint64_t& before) {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_until(guard, deadline, [this] { return (waiting_ && !released_) || !running_; }))
            return false;
        if (!running_) return false;
        before = cycleBefore();
        released_ = true;
        changed_.notify_all();
        return true;
    }

    // The controller's wait: lets one command go once the thread waits at the
    // gate with none let go, unless answered() holds first (the command
    // another step let go has been answered), at most until deadline. True
    // when it let one go. Every counted reply calls wake(), as answered()
    // may hold from then on.
    template <typename Answered>
    bool releaseUnless(Clock::time_point deadline, const Answered& answered) {
        std::unique_lock<std::mutex> guard(lock_);
        const auto idle = [this] { return waiting_ && !released_; };
        if (!changed_.wait_until(guard, deadline, [&] { return idle() || !running_ || answered(); })) return false;
        if (!idle() || !running_ || answered()) return false;
        released_ = true;
        changed_.notify_all();
        return true;
    }

    // Step mode ended: a command waiting at the gate goes.
    void releaseWaiting() {
        std::lock_guard<std::mutex> guard(lock_);
        if (waiting_) released_ = true;
        changed_.notify_all();
    }

    void wake() {
        std::lock_guard<std::mutex> guard(lock_);
        changed_.notify_all();
    }

private:
    void setRunning(bool running) {
        std::lock_guard<std::mutex> guard(lock_);
        running_ = running;
        changed_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool running_ = false;
    bool waiting_ = false;
    bool released_ = false;
};
