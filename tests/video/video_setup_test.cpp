// Set-ups the decoder cannot follow, and a decoder that cannot be opened.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "tests/video/video_streams.h"
#include "video/video_stream.h"

extern "C" {
#include <libavutil/mem.h>
}

using namespace video_testing;

namespace {

// A state holding a decoded frame, to show what a later set-up leaves of it.
class VideoWithAFrame : public ::testing::Test {
protected:
    Stream stream = patternStream(32, 24, 2);
    VideoState video;

    void SetUp() override {
        setUp(video, 32, 24);
        feedFrame(video, stream.frames[0]);
        ASSERT_TRUE(video.frameShown);
    }

    // A refused set-up leaves no video at all: nothing half built, nothing
    // that a chunk could be collected into.
    void expectNoVideo() {
        EXPECT_EQ(video.decoderContext, nullptr);
        EXPECT_EQ(video.decodedPicture, nullptr);
        EXPECT_EQ(video.compressedFrame, nullptr);
        EXPECT_EQ(video.frameBuffer, nullptr);
        EXPECT_EQ(video.width, 0);
        EXPECT_EQ(video.height, 0);
        EXPECT_FALSE(video.frameShown);
        const std::uint32_t frames = video.frameNumber;
        feedFrame(video, stream.frames[0]);
        EXPECT_EQ(video.frameNumber, frames);
    }
};

struct Size {
    std::int32_t width;
    std::int32_t height;
};

class RefusedSize : public VideoWithAFrame, public ::testing::WithParamInterface<Size> {};

TEST_P(RefusedSize, LeavesNoVideo) {
    setUp(video, GetParam().width, GetParam().height);
    expectNoVideo();
    setUp(video, 32, 24);  // and a good set-up afterwards works as ever
    feedFrame(video, stream.frames[0]);
    EXPECT_EQ(frameBufferOf(video), expectedFrame(stream.pictures[0]));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RefusedSize,
                         ::testing::Values(Size{0, 24}, Size{32, 0}, Size{0, 0}, Size{-32, 24}, Size{32, -1},
                                           Size{INT_MIN, INT_MIN}, Size{8193, 1}, Size{1, 8193},
                                           Size{65536, 65536},  // width x height x 3 wraps in 32 bits
                                           Size{INT_MAX, INT_MAX}),
                         [](const auto& info) {
                             auto side = [](std::int64_t v) {
                                 return (v < 0 ? "minus" : "") + std::to_string(v < 0 ? -v : v);
                             };
                             return side(info.param.width) + "x" + side(info.param.height);
                         });

TEST_F(VideoWithAFrame, ASetUpReplyTooShortForItsSizeIsRefusedWithoutReadingPastIt) {
    for (std::size_t length : {std::size_t{204}, std::size_t{208}, std::size_t{211}}) {
        setUp(video, 32, 24);
        const Bytes full = setupReply(32, 24);
        const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[length]);
        std::memcpy(exact.get(), full.data(), length);
        handleVideoSetup(video, exact.get(), length);
        expectNoVideo();
    }
}

TEST_F(VideoWithAFrame, BytesAfterTheSizeAreIgnored) {
    testing_support::Reply reply = testing_support::videoSetupReply(16, 8);
    reply.payload.resize(reply.payload.size() + 100, 0xEE);
    const Bytes bytes = reply.bytes();
    handleVideoSetup(video, bytes.data(), bytes.size());
    EXPECT_EQ(video.decoderContext->width, 16);
    EXPECT_EQ(video.decoderContext->height, 8);
}

TEST_F(VideoWithAFrame, TheLargestSizeIsAccepted) {
    setUp(video, kMaxVideoSide, 1);
    EXPECT_NE(video.decoderContext, nullptr);
    EXPECT_EQ(video.frameBytes(), 8192u * 3);
}

// libavcodec refuses allocations above av_max_alloc: with a small limit the
// FFV1 decoder's own state cannot be allocated, while our buffers can.
class DecoderCannotOpen : public VideoWithAFrame {
protected:
    void TearDown() override { av_max_alloc(INT_MAX); }
};

TEST_F(DecoderCannotOpen, SaysSoOnStandardErrorAndIgnoresChunks) {
    const Stream small = patternStream(4, 2, 1);
    av_max_alloc(4096);
    ::testing::internal::CaptureStderr();
    setUp(video, 4, 2);
    const std::string written = ::testing::internal::GetCapturedStderr();
    av_max_alloc(INT_MAX);

    EXPECT_EQ(written, "could not open codec\n");
    EXPECT_EQ(video.decoderContext, nullptr);
    EXPECT_NE(video.decodedPicture, nullptr);  // the set-up's picture remains
    EXPECT_EQ(video.frameBuffer, nullptr);

    const std::uint32_t frames = video.frameNumber;
    feedFrame(video, small.frames[0]);
    EXPECT_EQ(video.frameNumber, frames);
    EXPECT_EQ(video.compressedLength(), 0);
    EXPECT_EQ(video.frameBuffer, nullptr);
    EXPECT_FALSE(video.frameShown);

    setUp(video, 4, 2);  // the next set-up opens it again
    feedFrame(video, small.frames[0]);
    EXPECT_EQ(frameBufferOf(video), expectedFrame(small.pictures[0]));
}

}  // namespace
