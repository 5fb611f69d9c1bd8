// Windows' timer ticks every 15.6 ms by default, which would stretch a 5 ms
// pause threefold: a high-resolution waitable timer ends it on time. Where
// there is none (before Windows 10 1803), the tick is shortened to 1 ms for as
// long as the pacer lives. Either way the pause also waits for the wake's event.
#include "link/pacing.h"

#include <windows.h>
#include <timeapi.h>

namespace pacing {

namespace {

constexpr DWORD kHighResolutionTimer = 0x2;  // CreateWaitableTimerEx's flag for it

// Whole milliseconds, rounded up: a pause never ends early.
DWORD millisecondsOf(std::chrono::microseconds length) { return static_cast<DWORD>((length.count() + 999) / 1000); }

}  // namespace

PauseWake::PauseWake() { event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

PauseWake::~PauseWake() {
    if (event_ != nullptr) CloseHandle(event_);
}

void PauseWake::wake() {
    std::lock_guard<std::mutex> guard(lock_);
    awake_ = true;
    if (event_ != nullptr) SetEvent(event_);
    woken_.notify_all();
}

void PauseWake::rearm() {
    std::lock_guard<std::mutex> guard(lock_);
    awake_ = false;
    if (event_ != nullptr) ResetEvent(event_);
}

Pacer::Pacer() {
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (timer_ == nullptr) coarseTicks_ = timeBeginPeriod(1) == TIMERR_NOERROR;
}

Pacer::~Pacer() {
    if (timer_ != nullptr) CloseHandle(timer_);
    if (coarseTicks_) timeEndPeriod(1);
}

void Pacer::pause(std::chrono::microseconds length, PauseWake& wake) {
    if (wake.event_ == nullptr) {
        // No event to wait on: the wake's condition instead, at the tick's resolution.
        std::unique_lock<std::mutex> guard(wake.lock_);
        wake.woken_.wait_for(guard, length, [&wake] { return wake.awake_; });
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -10 * static_cast<LONGLONG>(length.count());  // relative, in 100 ns units
    if (timer_ != nullptr && SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
        HANDLE handles[2] = {wake.event_, timer_};
        WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    } else {
        WaitForSingleObject(wake.event_, millisecondsOf(length));
    }
}

}  // namespace pacing
