// Chunks the decoder cannot use: each leaves memory intact and the stream
// going, and the next good frame decodes as ever.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/video/video_streams.h"
#include "video/video_stream.h"

using namespace video_testing;

namespace {

// The size is small so that a single full chunk of 10000 bytes exceeds the buffer: 48 x 32 x 3 =
// 4608. Tests that need a full chunk to fit set up a 160x120 stream of their own.
constexpr int kWidth = 48;
constexpr int kHeight = 32;  // 4608 bytes a buffer

// Gives each test a fresh set-up state and a stream of 12 pictures, enough to reach the second key
// frame, frame 10.
class BadChunks : public ::testing::Test {
protected:
    Stream stream = patternStream(kWidth, kHeight, 12);
    VideoState video;

    void SetUp() override { setUp(video, kWidth, kHeight); }

    // A chunk reply filled with one byte value, for tests where its size matters and not its
    // content. A payload below kMaxPayload also ends the frame.
    Bytes chunk(std::size_t payload, std::uint8_t fill = 0x33) {
        testing_support::Reply reply;
        reply.type = wire::kTypeVideoChunk;
        reply.payload = Bytes(payload, fill);
        return reply.bytes();
    }
};

TEST(ChunkWithoutSetUp, IsIgnored) {
    VideoState video;
    const Stream stream = patternStream(kWidth, kHeight, 1);
    feedFrame(video, stream.frames[0]);
    EXPECT_EQ(video.frameNumber, 0u);
    EXPECT_EQ(video.compressedLength(), 0);
    EXPECT_EQ(video.frameBuffer, nullptr);
}

TEST_F(BadChunks, AFrameLargerThanTheBufferIsDroppedAndTheNextOneDecodes) {
    feedFrame(video, stream.frames[0]);
    const Bytes shown = frameBufferOf(video);
    // Three full chunks, each alone larger than the 4608-byte buffer, then a last one.
    for (int i = 0; i < 3; ++i) feed(video, chunk(wire::kMaxPayload));
    // These 100 bytes would fit the buffer by themselves, so the frame has to stay dropped until
    // its end and not just for the chunks that were too large.
    feed(video, chunk(100));
    EXPECT_EQ(video.frameNumber, 1u);
    EXPECT_EQ(video.compressedLength(), 0);
    EXPECT_EQ(frameBufferOf(video), shown);

    // Frame 1 is no key frame: it decodes because the dropped frame left the decoder's state from
    // frame 0 alone.
    feedFrame(video, stream.frames[1]);
    EXPECT_EQ(frameBufferOf(video), expectedFrame(stream.pictures[1]));
}

TEST_F(BadChunks, AFrameOutgrowingTheBufferOnlyWithItsLastChunkIsDroppedWhole) {
    VideoState large;
    setUp(large, 160, 120);
    const Stream next = patternStream(160, 120, 1);
    // A key frame that would decode, padded to one byte more than fits.
    Bytes frame = next.frames[0];
    // The zeros after the frame do not stop it from decoding, as the test of the exact fit shows,
    // so the size is the one reason for dropping it.
    frame.resize(large.compressedCapacity() + 1, 0);
    const std::vector<Bytes> replies = chunkReplies(frame);
    for (std::size_t i = 0; i + 1 < replies.size(); ++i) feed(large, replies[i]);
    // All chunks but the last were stored, so it is the last one that crosses the limit.
    ASSERT_EQ(static_cast<std::size_t>(large.compressedLength()), (replies.size() - 1) * wire::kMaxPayload);
    feed(large, replies.back());
    EXPECT_EQ(large.frameNumber, 0u);
    EXPECT_EQ(large.compressedLength(), 0);

    feedFrame(large, next.frames[0]);
    EXPECT_EQ(frameBufferOf(large), expectedFrame(next.pictures[0]));
}

TEST_F(BadChunks, AFrameFillingTheBufferExactlyIsDecoded) {
    Bytes frame = stream.frames[0];
    // The other side of the limit: a frame of exactly the capacity is accepted, one byte more is
    // not.
    frame.resize(video.compressedCapacity(), 0);
    feedFrame(video, frame);
    EXPECT_EQ(video.frameNumber, 1u);
    EXPECT_EQ(frameBufferOf(video), expectedFrame(stream.pictures[0]));
}

TEST_F(BadChunks, RepliesOutsideTheReplySizesAreIgnoredUnread) {
    VideoState large;
    setUp(large, 160, 120);
    // One good chunk leaves 10000 bytes pending, so a reply that is wrongly taken in, or that
    // resets the frame, would show in compressedLength.
    feed(large, chunk(wire::kMaxPayload));
    // All three are shorter than the fixed part of a reply, 204 bytes.
    for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{203}}) {
        const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[length + 1]);  // new[0] is no buffer to point at
        std::memset(exact.get(), 0, length + 1);
        handleVideoChunk(large, exact.get(), length);
    }
    const Bytes tooLong(wire::kReplyMaxSize + 1, 0);
    handleVideoChunk(large, tooLong.data(), tooLong.size());
    EXPECT_EQ(large.compressedLength(), 10000);
}

// Frames the decoder rejects: each leaves the last good frame in place.
struct Rejected {
    // Becomes the end of the test's name, where googletest accepts letters, digits and
    // underscores.
    const char* name;
    // A plain function pointer, which a lambda converts to as long as it captures nothing.
    Bytes (*frame)(const Stream&);
};

class RejectedFrame : public BadChunks, public ::testing::WithParamInterface<Rejected> {};

TEST_P(RejectedFrame, LeavesTheLastGoodFrame) {
    feedFrame(video, stream.frames[0]);
    feedFrame(video, stream.frames[1]);
    const Bytes shown = frameBufferOf(video);

    feedFrame(video, GetParam().frame(stream));
    EXPECT_EQ(frameBufferOf(video), shown);
    // Two good frames were counted; the rejected one adds nothing.
    EXPECT_EQ(video.frameNumber, 2u);

    // A key frame decodes without the frames before it, so frames 2 to 9 can be left out.
    feedFrame(video, stream.frames[10]);  // the next key frame
    EXPECT_EQ(frameBufferOf(video), expectedFrame(stream.pictures[10]));
}

INSTANTIATE_TEST_SUITE_P(Frames, RejectedFrame,
                         ::testing::Values(Rejected{"AllOnes", [](const Stream&) { return Bytes(500, 0xFF); }},
                                           Rejected{"OneByte", [](const Stream&) { return Bytes(1, 0x80); }},
                                           Rejected{"CutKeyFrame",
                                                    [](const Stream& s) {
                                                        return Bytes(s.frames[0].begin(), s.frames[0].begin() + 10);
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadChunks, AFirstFrameThatIsNoKeyFrameIsRejectedAndShowsNothing) {
    // Frame 1 builds on frame 0, which this decoder has not seen.
    feedFrame(video, stream.frames[1]);
    EXPECT_FALSE(video.frameShown);
    EXPECT_EQ(frameBufferOf(video), Bytes());
    EXPECT_EQ(video.decodedPicture->data[0], nullptr);
}

TEST_F(BadChunks, ConvertPictureBeforeAnyPictureMakesNoFrame) {
    // Called directly, without a decoded picture to convert; it has to return with the state
    // unchanged.
    convertPicture(video);
    EXPECT_EQ(video.frameBuffer, nullptr);
    EXPECT_FALSE(video.frameShown);
    EXPECT_EQ(video.frameNumber, 0u);

    VideoState none;  // and with no set-up at all
    convertPicture(none);
    EXPECT_EQ(none.frameNumber, 0u);
}

}  // namespace
