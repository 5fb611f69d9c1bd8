// convertPicture: the decoder's picture into frameBuffer's packed
// blue-green-red rows. FFV1's RGB pictures (bgr0) take a direct path; other
// colour spaces go through libswscale.
#include <bit>
#include <cstring>
#include <mutex>

#include "video/video_stream.h"

namespace {

// Packed pixels whose first three bytes in memory are blue, green, red.
bool isBgrx(int format) { return format == AV_PIX_FMT_BGR0 || format == AV_PIX_FMT_BGRA; }

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Two 4-byte pixels in, their six colour bytes out (in the low 48 bits).
std::uint64_t packTwoPixels(std::uint64_t pair) {
    static_assert(std::endian::native == std::endian::little, "the packing shifts assume little-endian words");
    return (pair & 0xFFFFFFu) | ((pair >> 8) & 0xFFFFFF000000u);
}

void dropFourthByte(const AVFrame& picture, std::uint8_t* out, int width, int height) {
    const std::size_t outStride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = picture.data[0] + static_cast<std::ptrdiff_t>(y) * picture.linesize[0];
        std::uint8_t* row = out + y * outStride;
        int x = 0;
        for (; x + 4 <= width; x += 4, in += 16, row += 12) {  // four pixels: 16 bytes in, 12 out
            const std::uint64_t first = packTwoPixels(load64(in));
            const std::uint64_t second = packTwoPixels(load64(in + 8));
            const std::uint64_t low = first | (second << 48);
            const std::uint32_t high = static_cast<std::uint32_t>(second >> 16);
            std::memcpy(row, &low, sizeof low);
            std::memcpy(row + 8, &high, sizeof high);
        }
        for (; x < width; ++x, in += 4, row += 3) std::memcpy(row, in, 3);
    }
}

// The scaler for this picture's format, made on the first picture that needs it.
SwsContext* scalerFor(VideoState& video, const AVFrame& picture) {
    if (!video.scaler || video.scalerFormat != picture.format) {
        video.scaler.reset(sws_getContext(video.width, video.height, static_cast<AVPixelFormat>(picture.format),
                                          video.width, video.height, AV_PIX_FMT_BGR24,
                                          SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                          nullptr));
        video.scalerFormat = video.scaler ? picture.format : -1;
    }
    return video.scaler.get();
}

}  // namespace

void convertPicture(VideoState& video) {
    const AVFrame* picture = video.decodedPicture.get();
    if (!picture || !picture->data[0] || picture->width != video.width || picture->height != video.height) return;

    SwsContext* scaler = isBgrx(picture->format) ? nullptr : scalerFor(video, *picture);
    if (!isBgrx(picture->format) && !scaler) return;  // a format libswscale cannot read

    std::lock_guard lock(video.videoLock);
    if (scaler) {
        std::uint8_t* const planes[4] = {video.frameBuffer.get(), nullptr, nullptr, nullptr};
        const int strides[4] = {video.width * 3, 0, 0, 0};
        sws_scale(scaler, picture->data, picture->linesize, 0, video.height, planes, strides);
    } else {
        dropFourthByte(*picture, video.frameBuffer.get(), video.width, video.height);
    }
    video.frameShown = true;
    ++video.frameNumber;
}
