#include "link/pacing.h"

#include <sys/prctl.h>

#include <thread>

namespace pacing {

Pacer::Pacer() {
    // The kernel's default slack of 50 us would stretch every 5 ms pause by up
    // to 1 %; one nanosecond is the least it accepts.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

Pacer::~Pacer() = default;

void Pacer::pause(std::chrono::microseconds length) { std::this_thread::sleep_for(length); }

}  // namespace pacing
