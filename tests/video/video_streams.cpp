/*
 * Makes FFV1 test data and hands it to the video handlers. Pictures start as packed bgr0 buffers,
 * go through one encoder per stream, and are then wrapped in reply packets for handleVideoSetup
 * and handleVideoChunk, while expectedFrame gives the pixels to compare the result with. A
 * VideoState needs an accepted set-up before frames fed to it can show, and a stream's frames
 * belong in their encoded order because later ones may build on earlier ones.
 */
#include "tests/video/video_streams.h"

#include <cstring>
#include <stdexcept>

#include "video/ffv1_encoder.h"
#include "video/libav_handles.h"
#include "video/video_stream.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace video_testing {

Bytes testPattern(int width, int height, int frame) {
    Bytes picture(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The cast widens the index before it is multiplied. In a picture 32 wide, pixel x=3,
            // y=2 starts at (2 * 32 + 3) * 4 = 268.
            std::uint8_t* pixel = &picture[(static_cast<std::size_t>(y) * width + x) * 4];
            // Values wrap at 256, so x=100 in frame 0 gives 300, stored as 44. The three channels
            // change by different amounts per frame (5, 1 and 11), so a stale frame or swapped
            // channels shows up in a comparison.
            pixel[0] = static_cast<std::uint8_t>(x * 3 + frame * 5);
            pixel[1] = static_cast<std::uint8_t>(y * 7 + frame);
            pixel[2] = static_cast<std::uint8_t>((x ^ y) + frame * 11);
            pixel[3] = 0;
        }
    return picture;
}

Bytes solidPicture(int width, int height, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    Bytes picture(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        picture[i] = blue;
        picture[i + 1] = green;
        picture[i + 2] = red;
        picture[i + 3] = 0;
    }
    return picture;
}

Bytes expectedFrame(const Bytes& bgr0) {
    Bytes frame;
    frame.reserve(bgr0.size() / 4 * 3);
    // Copies three bytes and skips the fourth, so 3072 bytes of a 32x24 picture become 2304. The
    // input length must be a multiple of 4.
    for (std::size_t i = 0; i < bgr0.size(); i += 4) frame.insert(frame.end(), &bgr0[i], &bgr0[i] + 3);
    return frame;
}

Stream streamOf(int width, int height, const std::vector<Bytes>& pictures) {
    Stream stream{width, height, pictures, {}};
    Ffv1Encoder encoder(width, height);
    // The same encoder takes the pictures in order, because what it keeps from one frame can shape
    // the next. The second argument is the row length in bytes, with no padding.
    for (const Bytes& picture : pictures) stream.frames.push_back(encoder.encode(picture.data(), width * 4));
    return stream;
}

Stream patternStream(int width, int height, int count) {
    std::vector<Bytes> pictures;
    for (int frame = 0; frame < count; ++frame) pictures.push_back(testPattern(width, height, frame));
    return streamOf(width, height, pictures);
}

// A new encoder is opened for each call, so its first and only frame is a key frame. The format
// must have three separate planes of 8-bit samples, since the fill below works plane by plane and
// byte by byte.
Bytes yuvKeyFrame(int pixelFormat, int width, int height, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    CodecContextPtr encoder(avcodec_alloc_context3(codec));
    FramePtr picture(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = static_cast<AVPixelFormat>(pixelFormat);
    encoder->level = 1;
    encoder->gop_size = 10;
    encoder->time_base = AVRational{1, 25};
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) throw std::runtime_error("FFV1 encoder refused the format");
    picture->format = pixelFormat;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture.get(), 0) < 0) throw std::runtime_error("no picture");
    const std::uint8_t values[3] = {y, u, v};
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma rows are rounded up: with a height of 5 and a vertical shift of 1 there are 3
        // rows, not 2.
        const int rows =
            plane == 0 ? height : AV_CEIL_RSHIFT(height, av_pix_fmt_desc_get(encoder->pix_fmt)->log2_chroma_h);
        // The whole linesize is filled, padding included, so the chroma width need not be worked
        // out.
        for (int row = 0; row < rows; ++row)
            std::memset(picture->data[plane] + row * picture->linesize[plane], values[plane], picture->linesize[plane]);
    }
    if (avcodec_send_frame(encoder.get(), picture.get()) < 0 || avcodec_receive_packet(encoder.get(), packet.get()) < 0)
        throw std::runtime_error("FFV1 encoder gave no frame");
    return Bytes(packet->data, packet->data + packet->size);
}

Bytes setupReply(std::int32_t width, std::int32_t height) {
    return testing_support::videoSetupReply(width, height).bytes();
}

std::vector<Bytes> chunkReplies(const Bytes& frame) {
    std::vector<Bytes> replies;
    for (const testing_support::Reply& reply : testing_support::videoChunkReplies(frame))
        replies.push_back(reply.bytes());
    return replies;
}

void setUp(VideoState& video, std::int32_t width, std::int32_t height) {
    const Bytes reply = setupReply(width, height);
    handleVideoSetup(video, reply.data(), reply.size());
}

void feed(VideoState& video, const Bytes& reply) {
    // A copy of exactly the reply's size: nothing behind it may be read.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[reply.size()]);
    // The heap block ends where the reply ends, which lets the address sanitizer catch a read of
    // even one byte too many.
    std::memcpy(exact.get(), reply.data(), reply.size());
    handleVideoChunk(video, exact.get(), reply.size());
}

void feedFrame(VideoState& video, const Bytes& frame) {
    for (const Bytes& reply : chunkReplies(frame)) feed(video, reply);
}

Bytes frameBufferOf(const VideoState& video) {
    if (!video.frameBuffer) return {};
    return Bytes(video.frameBuffer.get(), video.frameBuffer.get() + video.frameBytes());
}

Bytes collectedOf(const VideoState& video) {
    // Needs a state whose compressedFrame exists; a refused set-up leaves it null.
    return Bytes(video.compressedFrame->data, video.compressedFrame->data + video.compressedLength());
}

}  // namespace video_testing
