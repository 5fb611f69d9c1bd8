// The video set-up: replaces the old stream's decoder and buffers with new ones
// for the announced picture size. A set-up costs no picture memory: the
// buffers grow as frames arrive, so an announced size alone pins nothing.
#include <cstdio>
#include <optional>

#include "protocol/packets.h"
#include "video/ffv1_decoder.h"
#include "video/video_stream.h"

namespace {

static_assert(wire::frameCapacity(kMaxVideoSide, kMaxVideoSide) + AV_INPUT_BUFFER_PADDING_SIZE <= INT32_MAX,
              "the largest compressed frame must fit libavcodec's int sizes");

// The size a set-up announces, if it is one we can decode: both sides 1 to
// kMaxVideoSide, so that every buffer size fits in a signed 32-bit integer.
std::optional<wire::VideoSetup> announcedSize(const std::uint8_t* reply, std::size_t replyLength) {
    const std::optional<wire::VideoSetup> size = wire::readVideoSetup(reply, replyLength);
    const auto valid = [](std::int32_t side) { return side > 0 && side <= kMaxVideoSide; };
    if (!size || !valid(size->width) || !valid(size->height)) return std::nullopt;
    return size;
}

// Back to no video. frameNumber stays: it counts across set-ups.
void releaseVideo(VideoState& video) {
    video.decoderContext.reset();
    video.decodedPicture.reset();
    video.scratchPicture.reset();
    video.compressedFrame.reset();
    video.frameBuffer.reset();
    video.scaler.reset();
    video.scalerFormat = -1;
    video.width = 0;
    video.height = 0;
    video.frameAssembler.restart(0);
    video.frameShown = false;
}

}  // namespace

void handleVideoSetup(VideoState& video, const std::uint8_t* reply, std::size_t replyLength) {
    std::lock_guard lock(video.videoLock);
    // The old stream ends here whatever the new set-up brings; a set-up we
    // cannot follow leaves no video, so its chunks are ignored.
    releaseVideo(video);
    const std::optional<wire::VideoSetup> size = announcedSize(reply, replyLength);
    if (!size) return;

    video.width = size->width;
    video.height = size->height;
    video.frameAssembler.restart(video.compressedCapacity());
    FramePtr picture(av_frame_alloc());
    FramePtr scratch(av_frame_alloc());
    PacketPtr compressed(av_packet_alloc());
    if (!picture || !scratch || !compressed) {
        releaseVideo(video);
        return;
    }

    video.decodedPicture = std::move(picture);
    video.scratchPicture = std::move(scratch);
    video.compressedFrame = std::move(compressed);
    video.decoderContext = openFfv1Decoder(size->width, size->height);
    if (!video.decoderContext) std::fputs("could not open codec\n", stderr);
}
