// Frames collected from their chunks and decoded once, on a state fed directly.
#include <gtest/gtest.h>

#include <random>

#include "tests/video/video_streams.h"
#include "video/video_stream.h"

using namespace video_testing;

namespace {

// A real frame padded to an exact size: FFV1 reads a frame of this stream from
// its start, so the zeros behind it are never looked at.
Bytes paddedTo(Bytes frame, std::size_t size) {
    EXPECT_LT(frame.size(), size);
    frame.resize(size, 0);
    return frame;
}

class FrameAssembly : public ::testing::Test {
protected:
    static constexpr int kWidth = 96;
    static constexpr int kHeight = 64;  // 18432 bytes a buffer
    Stream stream = patternStream(kWidth, kHeight, 12);
    VideoState video;

    void SetUp() override { setUp(video, kWidth, kHeight); }
    std::uint32_t frames() const { return video.frameNumber; }
};

TEST_F(FrameAssembly, SetUpOpensTheDecoderAndAllocatesNoPictureMemory) {
    VideoState small;
    setUp(small, 4, 2);
    ASSERT_NE(small.decoderContext, nullptr);
    EXPECT_EQ(small.decoderContext->width, 4);
    EXPECT_EQ(small.decoderContext->height, 2);
    EXPECT_EQ(small.frameBytes(), 24u);
    EXPECT_EQ(small.frameBuffer, nullptr);
    ASSERT_NE(small.compressedFrame, nullptr);
    EXPECT_EQ(small.compressedFrame->buf, nullptr);
    EXPECT_EQ(small.compressedLength(), 0);
    EXPECT_FALSE(small.frameShown);
}

// The collected bytes' buffer grows with the chunks that arrive, at least
// doubling, never past its bound, and is kept for the frames that follow.
TEST_F(FrameAssembly, TheCompressedBufferGrowsWithTheChunksUpToItsBound) {
    VideoState large;
    setUp(large, kMaxVideoSide, kMaxVideoSide);  // a bound of 256 MiB
    const auto held = [&] { return large.compressedFrame->buf ? large.compressedFrame->buf->size : 0; };
    testing_support::Reply chunk;
    chunk.type = wire::kTypeVideoChunk;
    chunk.payload = Bytes(wire::kMaxPayload, 0x5A);
    std::size_t largest = 0;
    for (int i = 1; i <= 40; ++i) {
        feed(large, chunk.bytes());
        ASSERT_EQ(large.compressedLength(), i * 10000);
        EXPECT_GE(held(), static_cast<std::size_t>(large.compressedLength()) + AV_INPUT_BUFFER_PADDING_SIZE);
        EXPECT_LE(held(), 2 * static_cast<std::size_t>(large.compressedLength()) + AV_INPUT_BUFFER_PADDING_SIZE);
        largest = held();
    }
    feedFrame(large, {});  // ends the frame, which the decoder rejects
    EXPECT_EQ(large.compressedLength(), 0);
    feed(large, chunk.bytes());
    EXPECT_EQ(held(), largest);  // the next frame reuses it

    VideoState tiny;  // a bound below one chunk
    setUp(tiny, 4, 2);
    chunk.payload = Bytes(tiny.compressedCapacity(), 0x5A);
    feed(tiny, chunk.bytes());
    EXPECT_EQ(static_cast<std::size_t>(tiny.compressedFrame->buf->size),
              tiny.compressedCapacity() + AV_INPUT_BUFFER_PADDING_SIZE);
}

TEST_F(FrameAssembly, EveryFrameOfAStreamIsDecodedAndConverted) {
    for (std::size_t i = 0; i < stream.frames.size(); ++i) {
        feedFrame(video, stream.frames[i]);
        ASSERT_EQ(frameBufferOf(video), expectedFrame(stream.pictures[i])) << "frame " << i;
        EXPECT_EQ(frames(), i + 1);
        EXPECT_EQ(video.compressedLength(), 0);
    }
}

TEST_F(FrameAssembly, ThreeChunksOf10000And10000And5000AreDecodedOnceAfterTheLast) {
    VideoState large;
    setUp(large, 160, 120);  // room for 57600 bytes
    const Stream big = patternStream(160, 120, 1);
    const Bytes frame = paddedTo(big.frames[0], 25000);
    const std::vector<Bytes> replies = chunkReplies(frame);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].size(), 10204u);
    EXPECT_EQ(replies[1].size(), 10204u);
    EXPECT_EQ(replies[2].size(), 5204u);

    feed(large, replies[0]);
    EXPECT_EQ(large.compressedLength(), 10000);
    feed(large, replies[1]);
    EXPECT_EQ(large.compressedLength(), 20000);
    EXPECT_EQ(large.frameNumber, 0u);
    EXPECT_EQ(Bytes(large.compressedFrame->data, large.compressedFrame->data + 20000),
              Bytes(frame.begin(), frame.begin() + 20000));

    feed(large, replies[2]);
    EXPECT_EQ(large.compressedFrame->size, 25000);  // what the decoder was handed
    EXPECT_EQ(large.frameNumber, 1u);
    EXPECT_EQ(large.compressedLength(), 0);
    EXPECT_EQ(frameBufferOf(large), expectedFrame(big.pictures[0]));
}

TEST_F(FrameAssembly, AFrameOf20000BytesWaitsForItsEmptyClosingReply) {
    VideoState large;
    setUp(large, 160, 120);
    const Stream big = patternStream(160, 120, 2);
    const std::vector<Bytes> replies = chunkReplies(paddedTo(big.frames[0], 20000));
    ASSERT_EQ(replies.size(), 3u);
    ASSERT_EQ(replies[2].size(), 204u);

    feed(large, replies[0]);
    feed(large, replies[1]);
    EXPECT_EQ(large.frameNumber, 0u);
    EXPECT_EQ(large.compressedLength(), 20000);
    feed(large, replies[2]);
    EXPECT_EQ(large.frameNumber, 1u);
    EXPECT_EQ(frameBufferOf(large), expectedFrame(big.pictures[0]));
}

TEST_F(FrameAssembly, WithoutItsClosingReplyTheNextFrameIsAppendedToTheSameFrame) {
    VideoState large;
    setUp(large, 160, 120);
    const Stream big = patternStream(160, 120, 2);
    const std::vector<Bytes> first = chunkReplies(paddedTo(big.frames[0], 20000));
    feed(large, first[0]);
    feed(large, first[1]);
    feedFrame(large, big.frames[1]);
    EXPECT_EQ(large.compressedFrame->size, static_cast<int>(20000 + big.frames[1].size()));
    EXPECT_EQ(large.frameNumber, 1u);  // decoded once, as one frame
}

TEST_F(FrameAssembly, NoisyFramesLargerThanThreeBytesAPixelAreDecoded) {
    std::mt19937 random(7);
    std::vector<Bytes> pictures(2, Bytes(kWidth * kHeight * 4));
    for (Bytes& picture : pictures)
        for (std::size_t i = 0; i < picture.size(); ++i)
            picture[i] = i % 4 == 3 ? 0 : static_cast<std::uint8_t>(random());
    const Stream noise = streamOf(kWidth, kHeight, pictures);
    for (std::size_t i = 0; i < noise.frames.size(); ++i) {
        ASSERT_GT(noise.frames[i].size(), video.frameBytes());
        feedFrame(video, noise.frames[i]);
        EXPECT_EQ(frameBufferOf(video), expectedFrame(noise.pictures[i]));
    }
}

TEST_F(FrameAssembly, AnEmptyFrameDecodesNothingAndDoesNotEndTheStream) {
    feedFrame(video, {});  // first thing after the set-up
    EXPECT_FALSE(video.frameShown);
    feedFrame(video, stream.frames[0]);
    const Bytes shown = frameBufferOf(video);
    feedFrame(video, {});  // a reply of exactly 204 bytes with nothing collected
    EXPECT_EQ(frames(), 1u);
    EXPECT_EQ(frameBufferOf(video), shown);
    // Had the decoder been drained, it would take no frame after this.
    for (int i = 1; i < 4; ++i) feedFrame(video, stream.frames[i]);
    EXPECT_EQ(frames(), 4u);
    EXPECT_EQ(frameBufferOf(video), expectedFrame(stream.pictures[3]));
}

TEST_F(FrameAssembly, ASecondSetUpMidFrameDropsTheCollectedBytesAndTheFrame) {
    feedFrame(video, stream.frames[0]);
    VideoState& v = video;
    testing_support::Reply chunk;
    chunk.type = wire::kTypeVideoChunk;
    chunk.payload = Bytes(wire::kMaxPayload, 0x5A);
    feed(v, chunk.bytes());  // half a frame
    ASSERT_EQ(v.compressedLength(), 10000);

    setUp(v, 40, 30);
    EXPECT_EQ(v.compressedLength(), 0);
    EXPECT_EQ(v.decoderContext->width, 40);
    EXPECT_EQ(v.frameBytes(), 3600u);
    EXPECT_EQ(frameBufferOf(v), Bytes());
    EXPECT_FALSE(v.frameShown);

    const Stream other = patternStream(40, 30, 1);
    feedFrame(v, other.frames[0]);
    EXPECT_EQ(frameBufferOf(v), expectedFrame(other.pictures[0]));
}

TEST_F(FrameAssembly, TheSameSizeSetUpTwiceStillStartsAfresh) {
    for (int i = 0; i < 3; ++i) feedFrame(video, stream.frames[i]);
    ASSERT_NE(video.decodedPicture->data[0], nullptr);

    setUp(video, kWidth, kHeight);
    EXPECT_NE(video.decoderContext.get(), nullptr);
    EXPECT_EQ(video.decodedPicture->data[0], nullptr);  // a new picture, without data yet
    EXPECT_EQ(frameBufferOf(video), Bytes());
    EXPECT_FALSE(video.frameShown);

    // A new decoder needs a key frame: frame 3 of the group is refused, the next key frame is taken.
    feedFrame(video, stream.frames[3]);
    EXPECT_EQ(frameBufferOf(video), Bytes());
    feedFrame(video, stream.frames[10]);
    EXPECT_EQ(frameBufferOf(video), expectedFrame(stream.pictures[10]));
}

}  // namespace
