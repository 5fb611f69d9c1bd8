// Turns decoded pictures into PNG files or bytes, through libavcodec's PNG
// encoder, scaled to a size of the caller's choosing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video/libav_handles.h"

class PngWriter {
public:
    // The picture as a PNG file at its own size; false with a description
    // when it cannot be converted or written.
    bool write(const AVFrame& picture, const std::string& path, std::string& error);
    // The picture scaled to width x height, as PNG bytes in out. Every call
    // must ask for the same size.
    bool encode(const AVFrame& picture, int width, int height, std::vector<std::uint8_t>& out, std::string& error);

private:
    bool open(int width, int height, std::string& error);

    CodecContextPtr encoder_;
    ScalerPtr scaler_;
    FramePtr rgb_;
    PacketPtr packet_;
    int sourceFormat_ = -1;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
};
