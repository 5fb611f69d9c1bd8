#include "link/pacing.h"

#include <sys/prctl.h>

namespace pacing {

PauseWake::PauseWake() = default;
PauseWake::~PauseWake() = default;

void PauseWake::wake() {
    std::lock_guard<std::mutex> guard(lock_);
    awake_ = true;
    woken_.notify_all();
}

void PauseWake::rearm() {
    std::lock_guard<std::mutex> guard(lock_);
    awake_ = false;
}

Pacer::Pacer() {
    // The kernel's default slack of 50 us would stretch every 5 ms pause by up
    // to 1 %; one nanosecond is the least it accepts.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

Pacer::~Pacer() = default;

void Pacer::pause(std::chrono::microseconds length, PauseWake& wake) {
    std::unique_lock<std::mutex> guard(wake.lock_);
    wake.woken_.wait_for(guard, length, [&wake] { return wake.awake_; });
}

}  // namespace pacing
