// The video stream carried by the exchange replies: the exchange loop hands every
// reply of type 2 (set-up) and type 1 (chunk) to these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video/video_state.h"

// The largest picture side a set-up may announce; larger ones are refused.
constexpr std::int32_t kMaxVideoSide = 8192;

// reply points at the whole received reply and replyLength is its length
// field. The set-up holds videoLock while it rebuilds the state; the chunks
// take it only around the conversion. Both rely on nothing the exchange loop
// checked: replyLength bytes at reply are all they read.
void handleVideoSetup(VideoState& video, const std::uint8_t* reply, std::size_t replyLength);
void handleVideoChunk(VideoState& video, const std::uint8_t* reply, std::size_t replyLength);

// Copies decodedPicture into frameBuffer as blue-green-red bytes, under
// videoLock; leaves frameBuffer untouched while there is no picture of the
// set-up's size.
void convertPicture(VideoState& video);
