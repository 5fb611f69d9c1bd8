// Frame assembly: each chunk is copied straight to its place in
// compressedFrame, and a frame is decoded once, when its last chunk arrives.
#include <algorithm>
#include <cstring>

#include "protocol/packets.h"
#include "video/ffv1_decoder.h"
#include "video/video_stream.h"

namespace {

// The assembler's storage: compressedFrame's buffer with the decoder's
// padding behind it. The buffer at least doubles when it grows (never past
// compressedCapacity()), so a stream's frames stop allocating once the largest
// has arrived.
class CompressedFrameStorage final : public wire::FrameStorage {
public:
    explicit CompressedFrameStorage(VideoState& video) : video_(video) {}

    std::uint8_t* room(std::size_t size) override {
        AVPacket& packet = *video_.compressedFrame;
        const std::size_t held = packet.buf ? packet.buf->size - AV_INPUT_BUFFER_PADDING_SIZE : 0;
        if (size <= held) return packet.data;
        const std::size_t grown = std::min(std::max({size, 2 * held, wire::kMaxPayload}), video_.compressedCapacity());
        if (av_buffer_realloc(&packet.buf, grown + AV_INPUT_BUFFER_PADDING_SIZE) < 0) return nullptr;
        packet.data = packet.buf->data;
        return packet.data;
    }

private:
    VideoState& video_;
};

// An empty frame is never passed on: the decoder would take it for the end
// of the stream and drain.
void decodeAndShow(VideoState& video, std::size_t size) {
    if (size == 0) return;
    AVPacket& frame = *video.compressedFrame;
    frame.size = static_cast<int>(size);
    std::memset(frame.data + frame.size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    if (decodeFrame(*video.decoderContext, frame, *video.scratchPicture, *video.decodedPicture)) convertPicture(video);
}

}  // namespace

void handleVideoChunk(VideoState& video, const std::uint8_t* reply, std::size_t replyLength) {
    if (!video.decoderContext) return;  // no set-up, or it failed: nothing could decode the frame
    CompressedFrameStorage storage(video);
    const wire::FrameAssembler::Chunk chunk = video.frameAssembler.add(reply, replyLength, storage);
    if (chunk.outcome != wire::FrameAssembler::Outcome::frameWhole) return;
    decodeAndShow(video, chunk.frameSize);
}
