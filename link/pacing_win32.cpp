// Windows' timer ticks every 15.6 ms by default, which would stretch a 5 ms
// pause threefold: a high-resolution waitable timer ends it on time. Where
// there is none (before Windows 10 1803), the tick is shortened to 1 ms for as
// long as the pacer lives.
#include "link/pacing.h"

#include <windows.h>
#include <timeapi.h>

#include <thread>

namespace pacing {

namespace {

constexpr DWORD kHighResolutionTimer = 0x2;  // CreateWaitableTimerEx's flag for it

}  // namespace

Pacer::Pacer() {
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (timer_ == nullptr) coarseTicks_ = timeBeginPeriod(1) == TIMERR_NOERROR;
}

Pacer::~Pacer() {
    if (timer_ != nullptr) CloseHandle(timer_);
    if (coarseTicks_) timeEndPeriod(1);
}

void Pacer::pause(std::chrono::microseconds length) {
    LARGE_INTEGER due;
    due.QuadPart = -10 * static_cast<LONGLONG>(length.count());  // relative, in 100 ns units
    if (timer_ != nullptr && SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(timer_, INFINITE);
    } else {
        std::this_thread::sleep_for(length);
    }
}

}  // namespace pacing
