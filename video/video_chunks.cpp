// Frame assembly: each chunk is copied straight to its place in
// compressedFrame, and a frame is decoded once, when its last chunk arrives.
#include <cstring>

#include "link/wire.h"
#include "video/ffv1_decoder.h"
#include "video/video_stream.h"

namespace {

void appendChunk(VideoState& video, const std::uint8_t* chunk, std::size_t size) {
    if (video.frameOverflowed) return;
    const std::size_t room = video.compressedCapacity() - static_cast<std::size_t>(video.compressedLength);
    if (size > room) {
        video.frameOverflowed = true;  // no frame of this picture size is that large: drop it whole
        return;
    }
    std::memcpy(video.compressedFrame->data + video.compressedLength, chunk, size);
    video.compressedLength += static_cast<std::int32_t>(size);
}

void decodeAndShow(VideoState& video) {
    AVPacket& frame = *video.compressedFrame;
    frame.size = video.compressedLength;
    std::memset(frame.data + frame.size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    if (decodeFrame(*video.decoderContext, frame, *video.scratchPicture, *video.decodedPicture)) convertPicture(video);
}

void finishFrame(VideoState& video) {
    if (!video.frameOverflowed) {
        // An empty frame is never passed on: the decoder would take it for
        // the end of the stream and drain.
        if (video.compressedLength > 0) decodeAndShow(video);
        video.frameDecoded = 1;
    }
    video.compressedLength = 0;
    video.frameOverflowed = false;
}

}  // namespace

void handleVideoChunk(VideoState& video, const std::uint8_t* reply, std::size_t replyLength) {
    if (!video.decoderContext) return;  // no set-up, or it failed: nothing could decode the frame
    if (replyLength < wire::kReplyFixedSize || replyLength > wire::kReplyMaxSize) return;

    appendChunk(video, reply + wire::kReplyPayloadOffset, replyLength - wire::kReplyFixedSize);
    if (replyLength == wire::kReplyMaxSize) return;  // a full chunk: the frame goes on
    finishFrame(video);
}
