// The frame copy-out: under videoLock, so a frame is never handed out while a
// conversion or a set-up is rewriting it.
#include "video/frame_copy.h"

#include <cstring>
#include <mutex>

ResultCode copyVideoFrame(VideoState& video, std::uint8_t* buffer, std::uint32_t capacity, std::int32_t* width,
                          std::int32_t* height, std::uint32_t* frameNumber) {
    std::lock_guard lock(video.videoLock);
    if (width) *width = video.width;
    if (height) *height = video.height;
    if (frameNumber) *frameNumber = video.frameNumber;
    if (!video.frameShown) return BOT_NO_VIDEO_FRAME;
    const std::size_t bytes = video.frameBytes();
    if (!buffer || capacity < bytes) return BOT_BUFFER_TOO_SMALL;
    std::memcpy(buffer, video.frameBuffer.get(), bytes);
    return BOT_SUCCESS;
}
