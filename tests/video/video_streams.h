// Real FFV1 streams for the video tests, made with libavcodec's own encoder,
// and the replies that carry them.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/packets.h"
#include "video/video_state.h"

namespace video_testing {

using testing_support::Bytes;

// A bgr0 picture (4 bytes a pixel, rows packed) that differs in every pixel
// channel and from frame to frame.
Bytes testPattern(int width, int height, int frame);
// A bgr0 picture of one colour.
Bytes solidPicture(int width, int height, std::uint8_t blue, std::uint8_t green, std::uint8_t red);
// What frameBuffer must hold for a bgr0 picture: its first three bytes a pixel.
Bytes expectedFrame(const Bytes& bgr0);

// Frames encoded from pictures as the bot server does (bgr0, level 1, a group of 10).
struct Stream {
    int width = 0;
    int height = 0;
    std::vector<Bytes> pictures;  // bgr0
    std::vector<Bytes> frames;    // compressed
};
Stream patternStream(int width, int height, int count);
Stream streamOf(int width, int height, const std::vector<Bytes>& pictures);

// One key frame of a uniform colour in an FFV1 YUV colour space.
Bytes yuvKeyFrame(int pixelFormat, int width, int height, std::uint8_t y, std::uint8_t u, std::uint8_t v);

// Replies as the exchange loop hands them over, each exactly its length long,
// so that a read past the end is caught by the address sanitizer.
Bytes setupReply(std::int32_t width, std::int32_t height);
std::vector<Bytes> chunkReplies(const Bytes& frame);

// Feeding the handlers directly.
void setUp(VideoState& video, std::int32_t width, std::int32_t height);
void feed(VideoState& video, const Bytes& reply);
void feedFrame(VideoState& video, const Bytes& frame);

// The frame buffer (empty while there is none) and the collected bytes as vectors.
Bytes frameBufferOf(const VideoState& video);
Bytes collectedOf(const VideoState& video);

}  // namespace video_testing
