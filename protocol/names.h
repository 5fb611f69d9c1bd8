// The names of request codes and reply statuses, for people: the dump tool's
// lines and CSV and botsim's replay log use the same words.
#pragma once

#include <cstdint>
#include <string>

namespace wire {

// "none", "start-video", "request-bot-3", "release-bot-3", "unknown-200".
std::string requestName(std::uint8_t code);
// "none", "granted", "video-started", ...; "other" for a status no server sends.
const char* statusName(std::uint8_t code);

}  // namespace wire
