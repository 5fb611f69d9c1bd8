// GetLinkInfo and WaitForCycle: the link's state for callers, and waiting for
// the next reply outside the cycle hook.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "link/error_detail.h"
#include "link/link_internal.h"
#include "link/link_state.h"

namespace {

// What a waiter learns when the exchange thread ended: how the link ended, or
// that the caller closed it.
ResultCode endedWith(const LinkState& state) {
    // Read once, so that the code tested is also the code returned, even if the atomic changes in
    // between.
    const ResultCode endCode = state.endResult;
    return endCode != BOT_SUCCESS ? endCode : ResultCode{BOT_NOT_CONNECTED};
}

std::string timedOutDetail(std::uint64_t after, std::uint32_t timeoutMs) {
    std::string detail =
        "no reply after cycle " + std::to_string(after) + " within " + std::to_string(timeoutMs) + " ms";
    if (linkState().stepMode)
        detail += " in step mode, where each command waits for a step (BotStep, WaitForCycle or the cycle hook's "
                  "return) and then for the server's reply";
    return detail;
}

}  // namespace

ResultCode waitForReplyUntil(LinkState& state, std::uint64_t after, LinkCounters::Clock::time_point deadline) {
    // Strictly more than after: with after at 7, a count of 7 keeps the caller waiting and 8 lets
    // it go.
    const auto newer = [&] { return state.counters.replies() > after; };
    // Tested before the connection, so a reply that has already come counts as success even when
    // the link has ended since.
    if (newer()) return BOT_SUCCESS;
    // A link that ended on its own keeps saying why until the next Connect.
    if (!state.connected) return endedWith(state);
    bool ended = false;
    // waitUntil tests the count again after the wait, so a reply that came just before the thread
    // ended still wins over the ending.
    if (state.cycleNotice.waitUntil(deadline, newer, ended)) return BOT_SUCCESS;
    // With no newer reply and no ending, only the deadline can have ended the wait.
    return ended ? endedWith(state) : ResultCode{BOT_WAIT_TIMED_OUT};
}

ResultCode waitForReplyAfter(LinkState& state, std::uint64_t after, std::chrono::milliseconds limit) {
    return waitForReplyUntil(state, after, LinkCounters::Clock::now() + limit);
}

ResultCode reportWait(ResultCode result, std::uint64_t after, std::uint32_t timeoutMs) {
    switch (result) {
    // Cleared on success, so that words from an earlier failure do not outlast it.
    case BOT_SUCCESS: clearErrorDetail(); break;
    case BOT_WAIT_TIMED_OUT: setErrorDetail(timedOutDetail(after, timeoutMs)); break;
    case BOT_NOT_CONNECTED: setErrorDetail("not connected"); break;
    // What is left are codes that endedWith took from endResult, and endDetail holds the words for
    // those.
    default: setErrorDetail(linkState().endDetail.get()); break;
    }
    return result;
}

extern "C" BOTLINK_API ResultCode GetLinkInfo(BotLinkInfo* info) {
    // Callers built against an older, shorter BotLinkInfo keep working: they
    // get the fields their struct reaches.
    constexpr std::size_t kFirstVersionSize = offsetof(BotLinkInfo, recordDropped);
    // The size is the caller's own claim and is read before anything is written; null is refused
    // with the same code as a struct that is too short.
    if (info == nullptr || info->size < kFirstVersionSize) return BOT_BUFFER_TOO_SMALL;
    // The smaller of both sizes, so that the copy overruns neither struct. If this library's
    // struct had 300 bytes, a caller passing 400 would get 300 bytes, and 300 back in size.
    const std::size_t reach = std::min<std::size_t>(info->size, sizeof(BotLinkInfo));
    LinkState& state = linkState();
    // One read keeps these counters from the same write; connected and endResult are loaded
    // separately and may already belong to a later moment.
    const LinkCounters::Values values = state.counters.read();
    BotLinkInfo filled{};
    filled.size = static_cast<std::uint32_t>(reach);
    filled.connected = state.connected ? 1 : 0;
    filled.replies = values.replies;
    filled.lastReplyNs = values.lastReplyNs;
    filled.roundTripUs = values.roundTripUs;
    filled.endCode = state.endResult;
    filled.bytesSent = values.bytesSent;
    filled.bytesReceived = values.bytesReceived;
    filled.recordDropped = state.recorder.dropped();
    state.recorder.copyError(filled.recordError, sizeof filled.recordError);
    state.reconnectRecord.fill(filled);
    // Everything is gathered in a full local struct first, so the fields beyond the caller's reach
    // are filled but never written to its memory.
    std::memcpy(info, &filled, reach);
    return BOT_SUCCESS;
}

extern "C" BOTLINK_API ResultCode WaitForCycle(uint64_t after, uint32_t timeoutMs, uint64_t* cycle) {
    LinkState& state = linkState();
    if (onExchangeThread())
        return reportDetail(BOT_ON_EXCHANGE_THREAD,
                            "WaitForCycle called in the cycle hook, whose cycle must end first");
    // Fixed before the step, so that both waits share one limit: if stepForWait uses 30 of 100 ms,
    // 70 are left for the reply.
    const auto deadline = LinkCounters::Clock::now() + std::chrono::milliseconds(timeoutMs);
    stepForWait(state, after, deadline);
    const ResultCode result = waitForReplyUntil(state, after, deadline);
    // Written after a timeout or an ended link too. The count may have moved on by more than one,
    // and is what a caller can pass as the next after.
    if (cycle != nullptr) *cycle = state.counters.replies();
    return reportWait(result, after, timeoutMs);
}
