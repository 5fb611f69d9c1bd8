// The exported copy-out of the latest decoded video frame of the link.
#include "link/link_state.h"
#include "video/frame_copy.h"

extern "C" BOTLINK_API ResultCode CopyVideoFrame(std::uint8_t* buffer, std::uint32_t capacity, std::int32_t* width,
                                                 std::int32_t* height, std::uint32_t* frameNumber) {
    return copyVideoFrame(linkState().video, buffer, capacity, width, height, frameNumber);
}
