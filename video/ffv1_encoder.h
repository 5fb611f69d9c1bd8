// An FFV1 encoder for tests, benchmarks and the simulated server: it makes the
// frames that the video stream decodes. Not part of the link library.
#pragma once

#include <cstdint>
#include <vector>

#include "video/libav_handles.h"

// Encodes pictures as FFV1 frames the way the bot server sends them: bgr0 pictures, level 1, a group of 10, no extra
// data.
class Ffv1Encoder {
public:
    Ffv1Encoder(int width, int height);  // throws std::runtime_error if the encoder cannot be opened
    ~Ffv1Encoder();
    Ffv1Encoder(const Ffv1Encoder&) = delete;
    Ffv1Encoder& operator=(const Ffv1Encoder&) = delete;

    int width() const;
    int height() const;
    // bgr0: height rows of width pixels, 4 bytes each (blue, green, red, unused), stride bytes apart, top row first.
    // Returns the compressed frame; valid until the next call.
    const std::vector<std::uint8_t>& encode(const std::uint8_t* bgr0, int stride);
    // Whether the last frame encoded is a key frame: one that decodes without the frames before it.
    bool keyFrame() const { return keyFrame_; }

private:
    CodecContextPtr context_;
    FramePtr picture_;
    PacketPtr packet_;
    std::vector<std::uint8_t> compressed_;
    std::int64_t nextPts_ = 0;
    bool keyFrame_ = false;
};
