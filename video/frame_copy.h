// Hands the latest complete frame to a consumer on any thread.
#pragma once

#include <cstdint>

#include "botlink/botlink.h"
#include "video/video_state.h"

ResultCode copyVideoFrame(VideoState& video, std::uint8_t* buffer, std::uint32_t capacity, std::int32_t* width,
                          std::int32_t* height, std::uint32_t* frameNumber);
