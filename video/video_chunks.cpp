// Frame assembly: each chunk is copied straight to its place in
// compressedFrame, and a frame is decoded once, when its last chunk arrives.
#include <algorithm>
#include <cstring>

#include "protocol/packets.h"
#include "video/ffv1_decoder.h"
#include "video/video_stream.h"

namespace {

// Room for needed bytes (at most compressedCapacity()) and the decoder's
// padding. The buffer at least doubles when it grows, so a stream's frames
// stop allocating once the largest has arrived.
bool reserveCompressed(VideoState& video, std::size_t needed) {
    AVPacket& packet = *video.compressedFrame;
    const std::size_t held = packet.buf ? packet.buf->size - AV_INPUT_BUFFER_PADDING_SIZE : 0;
    if (needed <= held) return true;
    const std::size_t grown = std::min(std::max({needed, 2 * held, wire::kMaxPayload}), video.compressedCapacity());
    if (av_buffer_realloc(&packet.buf, grown + AV_INPUT_BUFFER_PADDING_SIZE) < 0) return false;
    packet.data = packet.buf->data;
    return true;
}

void appendChunk(VideoState& video, const std::uint8_t* chunk, std::size_t size) {
    if (video.frameOverflowed) return;
    const std::size_t needed = static_cast<std::size_t>(video.compressedLength) + size;
    // No frame of this picture size is that large, or no memory is left for
    // it: drop the frame whole.
    if (needed > video.compressedCapacity() || !reserveCompressed(video, needed)) {
        video.frameOverflowed = true;
        return;
    }
    if (size == 0) return;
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
    }
    video.compressedLength = 0;
    video.frameOverflowed = false;
}

}  // namespace

void handleVideoChunk(VideoState& video, const std::uint8_t* reply, std::size_t replyLength) {
    if (!video.decoderContext) return;  // no set-up, or it failed: nothing could decode the frame
    if (!wire::validReplyLength(replyLength)) return;

    appendChunk(video, reply + wire::kReplyPayloadOffset, replyLength - wire::kReplyFixedSize);
    if (!wire::chunkEndsFrame(replyLength)) return;
    finishFrame(video);
}
