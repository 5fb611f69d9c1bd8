/*
 * Turns protocol codes into words. A bot's number in a request name is the code's distance from
 * the base of its range, while statuses map to string literals, which the caller must not free.
 */
#include "protocol/names.h"

#include "protocol/wire.h"

namespace wire {

std::string requestName(std::uint8_t code) {
    if (code == kRequestNone) return "none";
    if (code == kRequestVideo) return "start-video";
    // The ranges are half-open: a code equal to kReleaseBotBase is the release of bot 0, not one
    // more request.
    if (code >= kRequestBotBase && code < kReleaseBotBase)
        return "request-bot-" + std::to_string(code - kRequestBotBase);
    if (code >= kReleaseBotBase && code < kRequestVideo)
        return "release-bot-" + std::to_string(code - kReleaseBotBase);
    // The code is promoted to int here, so 200 gives "unknown-200" and not a character.
    return "unknown-" + std::to_string(code);
}

const char* statusName(std::uint8_t code) {
    switch (code) {
        case status::kNone: return "none";
        case status::kShutdown: return "shutdown";
        case status::kBotHeldByOther: return "held-by-other";
        case status::kBotGranted: return "granted";
        case status::kNotHolder: return "not-holder";
        case status::kBotReleased: return "released";
        case status::kVideoStarted: return "video-started";
        case status::kVideoUnavailable: return "video-unavailable";
        case status::kUnknownRequest: return "unknown-request";
        default: return "other";
    }
}

}  // namespace wire
