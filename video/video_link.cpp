// The video stream's entry points on the process-wide link state.
#include "link/link_state.h"
#include "video/frame_copy.h"
#include "video/video_stream.h"

void handleVideoSetup(const std::uint8_t* reply, std::size_t replyLength) {
    handleVideoSetup(linkState().video, reply, replyLength);
}

void handleVideoChunk(const std::uint8_t* reply, std::size_t replyLength) {
    handleVideoChunk(linkState().video, reply, replyLength);
}

// A caller can pass a null buffer to learn the size: width, height and frameNumber are filled in
// before the buffer is checked, and once a frame has been shown the result is
// BOT_BUFFER_TOO_SMALL.
extern "C" BOTLINK_API ResultCode CopyVideoFrame(std::uint8_t* buffer, std::uint32_t capacity, std::int32_t* width,
                                                 std::int32_t* height, std::uint32_t* frameNumber) {
    return copyVideoFrame(linkState().video, buffer, capacity, width, height, frameNumber);
}
