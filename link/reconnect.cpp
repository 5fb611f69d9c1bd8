/*
 * Brings a dropped link back and keeps track of what that costs the caller. reconnect opens
 * connections with growing waits between them until one succeeds, a stop is requested, time runs
 * out or a failure is not worth repeating. Holdings remembers the grants as bits; after askAgain,
 * takeForSending hands out one request at a time, and answer or expire must settle it before the
 * next can go. ReconnectRecord gathers the counts and the words under its own lock, from which
 * fill copies them for GetLinkInfo.
 */
#include "link/reconnect.h"

#include <algorithm>
#include <cstring>

#include "link/link_internal.h"
#include "link/link_state.h"
#include "protocol/wire.h"

using reconnecting::Clock;

// Taking and releasing a bot map to the same bit: for bot 3 both codes give 1 << 3, which is 8.
// The code must not be 0; granted and the callers of settle see to that.
std::uint16_t Holdings::bitOf(std::uint8_t requestCode) {
    // Tested first, because the video's code would otherwise be able to pass the release test
    // below.
    if (requestCode == wire::kRequestVideo) return 1u << wire::kBotCount;
    if (requestCode >= wire::kReleaseBotBase)
        return static_cast<std::uint16_t>(1u << (requestCode - wire::kReleaseBotBase));
    return static_cast<std::uint16_t>(1u << (requestCode - wire::kRequestBotBase));
}

void Holdings::granted(std::uint8_t requestCode) {
    // Zero means no request, and codes above the video's have no bit in the mask.
    if (requestCode == 0 || requestCode > wire::kRequestVideo) return;
    const bool release = requestCode >= wire::kReleaseBotBase && requestCode != wire::kRequestVideo;
    // Releasing bot 2 from a mask of 0101 leaves 0001; a grant or release repeated changes
    // nothing.
    if (release) held_ = static_cast<std::uint16_t>(held_ & ~bitOf(requestCode));
    else held_ = static_cast<std::uint16_t>(held_ | bitOf(requestCode));
}

void Holdings::askAgain() {
    toAsk_ = held_;
    // A request out on the old connection gets no answer on the new one; left set, it would block
    // takeForSending. It is still in held_, so it is asked for again.
    out_ = 0;
}

std::uint8_t Holdings::takeForSending(Clock::time_point now) {
    // An answer carries only a result, not the request it belongs to, so a second request out
    // would make the two indistinguishable.
    if (out_ != 0 || toAsk_ == 0) return 0;
    // The lowest bot goes first: with bits 1 and 4 set, bot 1 is asked for now and bot 4 once that
    // is settled.
    for (std::uint8_t bot = 0; bot < wire::kBotCount; ++bot)
        if ((toAsk_ & (1u << bot)) != 0) {
            out_ = static_cast<std::uint8_t>(wire::kRequestBotBase + bot);
            break;
        }
    // Some bit is set but no bot's, so what remains is the video.
    if (out_ == 0) out_ = wire::kRequestVideo;
    sentAt_ = now;
    return out_;
}

void Holdings::settle(std::uint8_t requestCode, bool kept) {
    const std::uint16_t bit = bitOf(requestCode);
    // Cleared whether kept or not: each holding is asked for once per new connection, and a
    // refused one also leaves held_, so a later reconnect does not ask for it.
    toAsk_ = static_cast<std::uint16_t>(toAsk_ & ~bit);
    if (!kept) held_ = static_cast<std::uint16_t>(held_ & ~bit);
    out_ = 0;
}

std::uint8_t Holdings::answer(ResultCode result) {
    const std::uint8_t request = out_;
    if (request != 0) settle(request, result == BOT_SUCCESS);
    return request;
}

std::uint8_t Holdings::expire(Clock::time_point arrived, std::chrono::milliseconds limit) {
    const std::uint8_t request = out_;
    // A request exactly limit old is still waited for; only a longer wait gives it up.
    if (request == 0 || arrived - sentAt_ <= limit) return 0;
    settle(request, false);
    return request;
}

void ReconnectRecord::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    reconnects_ = 0;
    code_ = BOT_SUCCESS;
    botsLost_ = 0;
    reconnecting_ = false;
    detail_.clear();
}

void ReconnectRecord::dropped(ResultCode code, const std::string& why) {
    std::lock_guard<std::mutex> guard(lock_);
    // Code and words are replaced, so they tell of the latest drop, while the counts of reconnects
    // and lost bots run on until reset.
    code_ = code;
    reconnecting_ = true;
    detail_ = why;
}

void ReconnectRecord::reconnected() {
    std::lock_guard<std::mutex> guard(lock_);
    ++reconnects_;
    // The code and detail stay, so a caller can still read why the connection dropped after it is
    // back.
    reconnecting_ = false;
}

void ReconnectRecord::gaveUp(const std::string& why) {
    std::lock_guard<std::mutex> guard(lock_);
    reconnecting_ = false;
    // Appended, so that the reason for the drop stays in front of the reason for giving up.
    detail_ += "; " + why;
}

void ReconnectRecord::notTakenAgain(std::uint8_t request, const std::string& why) {
    const bool video = request == wire::kRequestVideo;
    const std::string what = video ? "start video" : "take bot " + std::to_string(request - wire::kRequestBotBase);
    std::lock_guard<std::mutex> guard(lock_);
    // Only bots are counted; a video that was not taken again shows in the detail alone.
    if (!video) ++botsLost_;
    detail_ += "; " + what + " again: " + why;
}

void ReconnectRecord::fill(BotLinkInfo& info) const {
    std::lock_guard<std::mutex> guard(lock_);
    info.reconnects = reconnects_;
    info.reconnectCode = code_;
    info.botsLost = botsLost_;
    info.reconnecting = reconnecting_ ? 1 : 0;
    // One byte is kept for the terminator: a longer text is cut, so a field of 256 bytes would
    // hold 255 characters.
    const std::size_t length = std::min(detail_.size(), sizeof info.reconnectDetail - 1);
    std::memcpy(info.reconnectDetail, detail_.data(), length);
    info.reconnectDetail[length] = '\0';
}

namespace {

// Codes of a failed attempt that a later attempt may not meet: nothing
// answered, or the server went away during the handshake. Any other (a peer
// that is no bot server, a socket layer that fails) ends the link.
bool worthAnotherAttempt(ResultCode code) {
    switch (code) {
    case BOT_HOST_NOT_FOUND:
    case BOT_CONNECT_FAILED:
    case BOT_CLOSED_BEFORE_GREETING:
    case BOT_RECEIVE_FAILED:
    case BOT_SEND_FAILED: return true;
    default: return false;
    }
}

std::string attemptDetail() {
    char detail[BOT_DETAIL_CAPACITY];
    BotLastErrorDetail(detail, sizeof detail);
    return detail;
}

// The wait after one of backoff: the first, then doubling up to the longest.
std::chrono::milliseconds grown(std::chrono::milliseconds backoff, const LinkLimits& limits) {
    // With the default limits the waits run 0, 50, 100, 200, 400, 800 and then 1000 ms, where 1600
    // is cut to the longest.
    if (backoff.count() == 0) return limits.firstBackoff;
    return std::min(backoff * 2, limits.longestBackoff);
}

}  // namespace

ReconnectOutcome reconnect(LinkState& state, Clock::time_point deadline, std::chrono::milliseconds& backoff,
                           std::string& failure) {
    closeTcpLink();
    const auto stop = [&state] { return state.stopRequested.load(); };
    const auto untilDeadline = [deadline] {
        // The cast drops fractions, so less than a whole millisecond left counts as none.
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };
    std::string last = "none";
    const auto outOfTime = [&](int attempts) {
        failure = "no new connection in time: " + std::to_string(attempts) + " attempts, the last: " + last;
        return ReconnectOutcome::gaveUp;
    };
    for (int attempt = 1;; ++attempt) {
        if (stop()) return ReconnectOutcome::stopped;
        // The wait is cut at the deadline: with a backoff of 800 ms and 300 left, it sleeps 300
        // and then gives up below. A backoff of 0 goes straight to the attempt.
        const auto wait = std::min(backoff, untilDeadline());
        if (wait.count() > 0 && !state.reconnectWait.sleepFor(wait, stop)) return ReconnectOutcome::stopped;
        // Grown before the attempt, so that even a successful one hands the caller the longer
        // wait, from which the next drop can go on.
        backoff = grown(backoff, state.limits);
        const auto left = untilDeadline();
        // This attempt was never made, hence one less; if time is out before the first, the text
        // says 0 attempts, the last: none.
        if (left.count() <= 0) return outOfTime(attempt - 1);
        // No step of an attempt may wait past the deadline.
        LinkLimits limits = state.limits;
        limits.connect = std::min(limits.connect, left);
        limits.answer = std::min(limits.answer, left);
        std::string peer;
        const ResultCode code = openTcpLink(state.loginNames, limits, peer);
        if (code == BOT_SUCCESS) return ReconnectOutcome::connected;
        // Asked before the code is judged, so that an attempt failing while the link is being
        // closed ends as stopped, not as given up.
        if (stop()) return ReconnectOutcome::stopped;
        // Taken now, as the words for outOfTime should the next round find no time left.
        last = attemptDetail();
        if (!worthAnotherAttempt(code)) {
            failure = "attempt " + std::to_string(attempt) + " to reconnect: " + last + "; not tried again";
            return ReconnectOutcome::gaveUp;
        }
    }
}

// Stores the limit in an atomic and does nothing else, so it may be called from any thread.
extern "C" BOTLINK_API void BotSetReconnect(uint32_t limitMs) { linkState().reconnectLimitMs = limitMs; }
