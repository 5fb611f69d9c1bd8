/*
 * Turns protocol codes into words for display; a code outside the known ranges still gets a name
 * instead of an error.
 */
#include "protocol/names.h"

#include "protocol/wire.h"

namespace wire {

std::string requestName(std::uint8_t code) {
    if (code == kRequestNone) return "none";
    if (code == kRequestVideo) return "start-video";
    if (code >= kRequestBotBase && code < kReleaseBotBase)
        return "request-bot-" + std::to_string(code - kRequestBotBase);
    // Code 12 gives 12 - 9 = 3, so "release-bot-3"; kRequestVideo directly follows the release
    // codes and so bounds them.
    if (code >= kReleaseBotBase && code < kRequestVideo) return "release-bot-" + std::to_string(code - kReleaseBotBase);
    return "unknown-" + std::to_string(code);
}

const char* statusName(std::uint8_t code) {
    switch (code) {
#define WIRE_STATUS_NAME(constant, value, name, answer) \
  case value: return name;
        WIRE_STATUS_MAP(WIRE_STATUS_NAME)
#undef WIRE_STATUS_NAME
    default: return "other";
    }
}

}  // namespace wire
