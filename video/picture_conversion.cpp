// convertPicture: the decoder's picture into frameBuffer's packed
// blue-green-red rows. FFV1's RGB pictures (bgr0) take a direct path; other
// colour spaces go through libswscale.
#include <mutex>
#include <new>

#include "video/bgr0_packing.h"
#include "video/video_stream.h"

namespace {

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

    const bool bgr0 = picture->format == AV_PIX_FMT_BGR0;  // FFV1's RGB colour space, as the server sends it
    SwsContext* scaler = bgr0 ? nullptr : scalerFor(video, *picture);
    if (!bgr0 && !scaler) return;  // a format libswscale cannot read
    if (!video.frameBuffer) {
        // Before frameShown is set nobody reads frameBuffer, so it needs no lock here.
        video.frameBuffer.reset(new (std::nothrow) std::uint8_t[video.frameBytes()]);
        if (!video.frameBuffer) return;
    }

    std::lock_guard lock(video.videoLock);
    if (scaler) {
        std::uint8_t* const planes[4] = {video.frameBuffer.get(), nullptr, nullptr, nullptr};
        const int strides[4] = {video.width * 3, 0, 0, 0};
        sws_scale(scaler, picture->data, picture->linesize, 0, video.height, planes, strides);
    } else {
        packBgr0Rows(picture->data[0], picture->linesize[0], video.frameBuffer.get(), video.width, video.height);
    }
    video.frameShown = true;
    ++video.frameNumber;
}
