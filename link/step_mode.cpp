// Step mode and the pause between cycles: BotSetStepMode, BotStep, the step
// a WaitForCycle makes, BotSetPause, and BOTLINK_STEP / BOTLINK_PAUSE_US for
// programs that do not call them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/error_detail.h"
#include "link/link_internal.h"
#include "link/link_state.h"

namespace {

// With a cycle hook, its return is the step.
bool hookIsSet(LinkState& state) {
    std::lock_guard<std::recursive_mutex> guard(state.hookLock);
    return state.cycleHook != nullptr;
}

}  // namespace

void stepForWait(LinkState& state, std::uint64_t after, StepGate::Clock::time_point deadline) {
    const auto answered = [&state, after] { return state.counters.replies() > after; };
    if (!state.connected || !state.stepMode || answered() || hookIsSet(state)) return;
    state.stepGate.releaseUnless(deadline, answered);
}

void applyStepSettingsFromEnvironment() {
    LinkState& state = linkState();
    const char* step = std::getenv("BOTLINK_STEP");
    if (step != nullptr && *step != '\0') state.stepMode = std::string(step) != "0";
    const char* pause = std::getenv("BOTLINK_PAUSE_US");
    if (pause == nullptr || *pause == '\0') return;
    // A value that is not a plain number of microseconds leaves the pause as
    // it is; a number past the longest pause is cut to it, as BotSetPause does.
    std::uint32_t value = 0;
    for (const char* digit = pause; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') return;
        value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(*digit - '0'), BOT_LONGEST_PAUSE_US);
    }
    state.pauseUs = value;
}

extern "C" BOTLINK_API void BotSetStepMode(uint8_t on) {
    LinkState& state = linkState();
    state.stepMode = on != 0;
    // A command waiting at the gate goes once step mode is off.
    if (on == 0) state.stepGate.releaseWaiting();
}

extern "C" BOTLINK_API void BotSetPause(uint32_t microseconds) {
    linkState().pauseUs = std::min<std::uint32_t>(microseconds, BOT_LONGEST_PAUSE_US);
}

extern "C" BOTLINK_API ResultCode BotStep(uint32_t timeoutMs, uint64_t* cycle) {
    LinkState& state = linkState();
    if (onExchangeThread())
        return reportDetail(BOT_ON_EXCHANGE_THREAD, "BotStep called in the cycle hook, whose return is the step");
    const auto limit = std::chrono::milliseconds(timeoutMs);
    const auto deadline = StepGate::Clock::now() + limit;
    const bool hookSet = hookIsSet(state);
    std::uint64_t before = state.counters.replies();
    ResultCode result = BOT_SUCCESS;
    if (!state.connected) {
        result = waitForReplyAfter(state, before, std::chrono::milliseconds(0));
    } else if (state.stepMode && !hookSet &&
               !state.stepGate.release(
                   deadline, [&state] { return state.counters.replies(); }, before)) {
        // The thread did not come to the gate in time, or the link ended.
        result = waitForReplyAfter(state, state.counters.replies(), std::chrono::milliseconds(0));
    } else {
        result = waitForReplyUntil(state, before, deadline);
    }
    if (cycle != nullptr) *cycle = state.counters.replies();
    return reportWait(result, before, timeoutMs);
}
