// The pause between exchange cycles, kept close to its nominal length.
#pragma once

#include <chrono>

namespace pacing {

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

    void pause(std::chrono::microseconds length);

private:
    void* timer_ = nullptr;  // the platform's timer, where the pause needs one
    bool coarseTicks_ = false;
};

}  // namespace pacing
