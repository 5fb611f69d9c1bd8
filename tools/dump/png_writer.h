// Writes decoded pictures as PNG files, through libavcodec's PNG encoder.
#pragma once

#include <string>

#include "video/libav_handles.h"

class PngWriter {
public:
    // False with a description when the picture cannot be converted or written.
    bool write(const AVFrame& picture, const std::string& path, std::string& error);

private:
    bool open(int width, int height, std::string& error);

    CodecContextPtr encoder_;
    ScalerPtr scaler_;
    FramePtr rgb_;
    PacketPtr packet_;
    int sourceFormat_ = -1;
};
