// The pause between exchange cycles, kept close to its nominal length, and
// ended at once when the link is closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pacing {

// Ends the pause early, from any thread: closing the link must never wait
// out a pause, however long it was set. Once woken, every pause ends at once
// until rearm().
class PauseWake {
public:
    PauseWake();
    ~PauseWake();
    PauseWake(const PauseWake&) = delete;
    PauseWake& operator=(const PauseWake&) = delete;

    void wake();
    void rearm();

private:
    friend class Pacer;
    std::mutex lock_;
    std::condition_variable woken_;
    bool awake_ = false;     // under lock_
    void* event_ = nullptr;  // the platform's event set while awake, where the pause waits on one
};

// Made on the thread that pauses, for as long as it runs cycles: it sets up
// what lets its waits end close to their deadline (by default a wake-up may be
// put off to batch it with others, or wait for the next timer tick) and undoes
// that when destroyed.
class Pacer {
public:
    Pacer();
    ~Pacer();
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    // Waits for length, or until wake is woken.
    void pause(std::chrono::microseconds length, PauseWake& wake);

private:
    void* timer_ = nullptr;  // the platform's timer, where the pause needs one
    bool coarseTicks_ = false;
};

}  // namespace pacing
