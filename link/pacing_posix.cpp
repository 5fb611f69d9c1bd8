#include "link/pacing.h"

#include <sys/prctl.h>

namespace pacing {

void sharpenThisThread() {
    // The kernel's default slack of 50 us would stretch every 5 ms pause by up
    // to 1 %; one nanosecond is the least it accepts.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace pacing
