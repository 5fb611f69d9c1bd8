// The requests a caller posts to the exchange thread (take or give back a
// bot, start the video), each answered by a later reply's status, with the
// detail of its result set on the caller's thread.
#include <string>

#include "link/error_detail.h"
#include "link/link_internal.h"
#include "link/link_state.h"
#include "protocol/wire.h"

namespace {

// Passes a request code to the exchange thread and waits for the answer.
ResultCode postRequest(std::uint8_t code) {
    LinkState& state = linkState();
    return state.mailbox.request(code, [&state] { state.stepGate.wake(); });
}

// The status a refusal carries on the wire.
int refusalStatus(ResultCode code) {
#define WIRE_STATUS_OF_REFUSAL(constant, value, name, answer) \
  if ((answer) > 0 && code == static_cast<ResultCode>(answer)) return value;
    WIRE_STATUS_MAP(WIRE_STATUS_OF_REFUSAL)
#undef WIRE_STATUS_OF_REFUSAL
    return -1;
}

// A request's result, with its detail on the caller's thread; what names the
// request ("take bot 3").
ResultCode reportRequest(const LinkState& state, const std::string& what, ResultCode code) {
    const std::string ended = state.endResult != BOT_SUCCESS ? "; the link ended: " + state.endDetail.get() : "";
    switch (code) {
    case BOT_SUCCESS: clearErrorDetail(); break;
    case BOT_ON_EXCHANGE_THREAD:
        setErrorDetail(what + ": called in the cycle hook, where it would wait for its own thread");
        break;
    case BOT_NOT_CONNECTED: setErrorDetail(what + ": not connected" + ended); break;
    case BOT_INVALID_BOT:
        setErrorDetail(what + ": bots are numbered 0 to " + std::to_string(wire::kBotCount - 1));
        break;
    case BOT_REQUEST_TIMED_OUT:
        setErrorDetail("no answer to the request (" + what + ") within " +
                       std::to_string(state.limits.request.count()) + " ms");
        break;
    case BOT_SEND_FAILED:
    case BOT_RECEIVE_FAILED:
    case BOT_CONNECTION_CLOSED:
    case BOT_SERVER_ENDED: setErrorDetail(what + ": the link ended: " + state.endDetail.get()); break;
    default:
        setErrorDetail(what + ": " + BotResultText(code) + " (status " + std::to_string(refusalStatus(code)) + ")");
        break;
    }
    return code;
}

std::string botRequest(const char* verb, unsigned bot) { return std::string(verb) + " bot " + std::to_string(bot); }

ResultCode requestBot(uint8_t bot) {
    LinkState& state = linkState();
    if (onExchangeThread()) return BOT_ON_EXCHANGE_THREAD;
    if (!state.connected) return BOT_NOT_CONNECTED;
    if (bot >= wire::kBotCount) return BOT_INVALID_BOT;
    return postRequest(static_cast<std::uint8_t>(wire::kRequestBotBase + bot));
}

ResultCode releaseBot(uint8_t bot) {
    LinkState& state = linkState();
    if (onExchangeThread() && !state.refereeMode) return BOT_ON_EXCHANGE_THREAD;
    if (!state.connected) return BOT_NOT_CONNECTED;
    if (bot >= wire::kBotCount) return BOT_INVALID_BOT;
    if (state.refereeMode) {
        state.driveBytes[bot].store(wire::kRefereeIdle);
        return BOT_SUCCESS;
    }
    return postRequest(static_cast<std::uint8_t>(wire::kReleaseBotBase + bot));
}

ResultCode startVideo() {
    LinkState& state = linkState();
    if (onExchangeThread()) return BOT_ON_EXCHANGE_THREAD;
    if (!state.connected) return BOT_NOT_CONNECTED;
    return postRequest(wire::kRequestVideo);
}

}  // namespace

extern "C" BOTLINK_API ResultCode RequestBot(uint8_t bot) {
    const ResultCode result = requestBot(bot);
    return reportRequest(linkState(), botRequest("take", bot), result);
}

extern "C" BOTLINK_API ResultCode ReleaseBot(uint8_t bot) {
    const ResultCode result = releaseBot(bot);
    return reportRequest(linkState(), botRequest("give back", bot), result);
}

extern "C" BOTLINK_API ResultCode StartVideo(void) {
    const ResultCode result = startVideo();
    return reportRequest(linkState(), "start video", result);
}
