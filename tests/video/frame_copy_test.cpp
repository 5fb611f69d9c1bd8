// CopyVideoFrame on a state fed directly: whole frames only, numbered.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/video/video_streams.h"
#include "video/frame_copy.h"
#include "video/video_stream.h"

using namespace video_testing;

namespace {

// Checks what a caller gets from copyVideoFrame at each stage of a VideoState: before a set-up,
// after one, and once frames are decoded. The tests drive the state with setUp and feedFrame, then
// call copy(), which leaves its results in the fixture's members for comparison. A set-up has to
// come before the frames, and the last test moves the feeding to a second thread.
class FrameCopy : public ::testing::Test {
protected:
    static constexpr int kWidth = 20;
    static constexpr int kHeight = 10;
    static constexpr std::uint32_t kBytes = kWidth * kHeight * 3;
    // Eleven frames, so that index 10 exists: it is a key frame, which a decoder can take after
    // losing its place.
    Stream stream = patternStream(kWidth, kHeight, 11);
    VideoState video;
    // 610 bytes for a 600-byte frame: the ten 0xEE bytes behind it reveal a write past the end.
    Bytes buffer = Bytes(kBytes + 10, 0xEE);
    // Starting values no call should report, so a result left unwritten shows up.
    std::int32_t width = -1;
    std::int32_t height = -1;
    std::uint32_t number = 12345;

    // The capacity is what the call is told, not the buffer's real size, so a test can claim less
    // than is there.
    ResultCode copy(std::uint32_t capacity) {
        return copyVideoFrame(video, buffer.data(), capacity, &width, &height, &number);
    }
};

TEST_F(FrameCopy, WithoutAFrameCopiesNothingButTellsTheSize) {
    EXPECT_EQ(copy(kBytes), BOT_NO_VIDEO_FRAME);  // no set-up yet
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    setUp(video, kWidth, kHeight);
    EXPECT_EQ(copy(kBytes), BOT_NO_VIDEO_FRAME);  // set up, nothing decoded
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(buffer, Bytes(kBytes + 10, 0xEE));
}

TEST_F(FrameCopy, CopiesTheLatestFrameWithItsSizeAndNumber) {
    setUp(video, kWidth, kHeight);
    feedFrame(video, stream.frames[0]);
    feedFrame(video, stream.frames[1]);
    ASSERT_EQ(copy(kBytes), BOT_SUCCESS);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + kBytes), expectedFrame(stream.pictures[1]));
    EXPECT_EQ(Bytes(buffer.begin() + kBytes, buffer.end()), Bytes(10, 0xEE));  // nothing past the frame
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_EQ(number, 2u);

    EXPECT_EQ(copyVideoFrame(video, buffer.data(), kBytes, nullptr, nullptr, nullptr), BOT_SUCCESS);
}

TEST_F(FrameCopy, TheNumberChangesWithEveryNewFrameOnly) {
    setUp(video, kWidth, kHeight);
    feedFrame(video, stream.frames[0]);
    ASSERT_EQ(copy(kBytes), BOT_SUCCESS);
    // The number is 1 here, stays 1 through the two unusable frames, then becomes 2 and, after the
    // second set-up, 3.
    const std::uint32_t first = number;
    feedFrame(video, Bytes(500, 0xFF));  // rejected
    feedFrame(video, {});                // empty
    ASSERT_EQ(copy(kBytes), BOT_SUCCESS);
    EXPECT_EQ(number, first);
    feedFrame(video, stream.frames[10]);  // a rejected frame costs the decoder its key frame
    ASSERT_EQ(copy(kBytes), BOT_SUCCESS);
    EXPECT_EQ(number, first + 1);

    setUp(video, kWidth, kHeight);  // numbers go on across set-ups
    feedFrame(video, stream.frames[0]);
    ASSERT_EQ(copy(kBytes), BOT_SUCCESS);
    EXPECT_EQ(number, first + 2);
}

TEST_F(FrameCopy, ABufferTooSmallGetsNothing) {
    setUp(video, kWidth, kHeight);
    feedFrame(video, stream.frames[0]);
    // 599 bytes, one short: the frame is refused whole rather than cut, yet its size is still
    // reported.
    EXPECT_EQ(copy(kBytes - 1), BOT_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer, Bytes(kBytes + 10, 0xEE));
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_EQ(copyVideoFrame(video, nullptr, kBytes, &width, &height, &number), BOT_BUFFER_TOO_SMALL);
    EXPECT_EQ(copy(0), BOT_BUFFER_TOO_SMALL);
}

// While frames of two colours alternate on one thread, every copy taken on
// another is wholly one colour: a frame is never handed out half converted.
TEST(FrameCopyWhileDecoding, NeverHandsOutAMixOfTwoFrames) {
    constexpr int kSide = 64;
    const Bytes blue = solidPicture(kSide, kSide, 255, 0, 0);
    const Bytes red = solidPicture(kSide, kSide, 0, 0, 255);
    std::vector<Bytes> pictures;
    // Even frames are blue and odd ones red. Frame 39 is red, so the colours still alternate when
    // a round starts again at frame 0.
    for (int i = 0; i < 40; ++i) pictures.push_back(i % 2 ? red : blue);
    const Stream stream = streamOf(kSide, kSide, pictures);

    VideoState video;
    setUp(video, kSide, kSide);
    std::atomic<bool> done{false};
    std::thread exchange([&] {
        for (int round = 0; round < 10; ++round)
            for (const Bytes& frame : stream.frames) feedFrame(video, frame);
        done = true;
    });

    Bytes copied(kSide * kSide * 3);
    int copies = 0;
    int mixed = 0;
    while (!done) {
        // Fails until the first frame is decoded, so the loop just tries again.
        if (copyVideoFrame(video, copied.data(), static_cast<std::uint32_t>(copied.size()), nullptr, nullptr,
                           nullptr) != BOT_SUCCESS)
            continue;
        ++copies;
        // Both pictures are solid, so one pixel that differs from the first proves a mix.
        for (std::size_t i = 3; i < copied.size(); i += 3)
            if (!std::equal(copied.begin(), copied.begin() + 3, copied.begin() + i)) {
                ++mixed;
                break;
            }
    }
    // Joined first, so that frameNumber is read with no thread still writing it: 10 rounds of 40
    // frames make 400.
    exchange.join();
    EXPECT_EQ(mixed, 0) << "of " << copies << " copies";
    EXPECT_EQ(video.frameNumber, 400u);
}

}  // namespace
