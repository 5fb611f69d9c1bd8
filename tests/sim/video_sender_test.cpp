// The video stream as botsim sends it: the set-up first, then each frame in
// chunks of 10000 bytes with a shorter (perhaps empty) one at its end.
#include <gtest/gtest.h>

#include <random>

#include "sim/video_sender.h"

namespace {

struct ChunkCase {
    std::size_t frameSize;
    std::vector<std::size_t> chunks;
};

TEST(VideoSenderTest, SplitsFramesIntoFullChunksAndAShorterLastOne) {
    const ChunkCase cases[] = {
        {1, {1}},
        {9999, {9999}},
        {10000, {10000, 0}},          // a full chunk promises more: an empty one ends the frame
        {10001, {10000, 1}},
        {20000, {10000, 10000, 0}},
        {25000, {10000, 10000, 5000}},
    };
    for (const ChunkCase& c : cases) {
        std::vector<std::uint8_t> frame(c.frameSize);
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
        FrameChunks chunks;
        chunks.start(frame);
        std::vector<std::uint8_t> joined;
        std::vector<std::size_t> sizes;
        std::vector<std::uint8_t> out(wire::kMaxPayload);
        while (chunks.inFrame() && sizes.size() < 10) {
            const std::size_t size = chunks.next(out.data());
            sizes.push_back(size);
            joined.insert(joined.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
        }
        EXPECT_EQ(sizes, c.chunks) << c.frameSize << " bytes";
        EXPECT_EQ(joined, frame) << c.frameSize << " bytes";
    }
}

TEST(VideoSenderTest, SendsTheSetUpThenFramesAtTheirPace) {
    // Noise compresses badly: its frame takes many chunks.
    Picture noise;
    noise.width = video::kWidth;
    noise.height = video::kHeight;
    noise.bgr0.resize(static_cast<std::size_t>(noise.stride()) * noise.height);
    std::mt19937 random(7);
    for (std::size_t i = 0; i < noise.bgr0.size(); ++i) noise.bgr0[i] = i % 4 == 3 ? 0 : static_cast<std::uint8_t>(random());
    Ffv1Encoder reference(video::kWidth, video::kHeight);
    const std::vector<std::uint8_t> expected = reference.encode(noise.bgr0.data(), noise.stride());
    ASSERT_GT(expected.size(), 3 * wire::kMaxPayload);

    VideoSender sender;
    std::vector<std::uint8_t> payload(wire::kMaxPayload);
    std::size_t length = 0;
    ASSERT_EQ(sender.nextPayload(noise, 0, payload.data(), length), wire::kTypeVideoSetup);
    ASSERT_EQ(length, 8u);
    EXPECT_EQ(wire::loadI32(payload.data()), video::kWidth);
    EXPECT_EQ(wire::loadI32(payload.data() + 4), video::kHeight);

    std::vector<std::uint8_t> frame;
    do {
        ASSERT_EQ(sender.nextPayload(noise, 0, payload.data(), length), wire::kTypeVideoChunk);
        frame.insert(frame.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
    } while (length == wire::kMaxPayload);
    EXPECT_EQ(frame, expected);

    // The next frame waits for its step; until then replies carry no video.
    ASSERT_EQ(sender.nextPayload(noise, video::kStepsPerFrame - 1, payload.data(), length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(sender.nextPayload(noise, video::kStepsPerFrame, payload.data(), length), wire::kTypeVideoChunk);
    EXPECT_EQ(length, wire::kMaxPayload);
}

}  // namespace
