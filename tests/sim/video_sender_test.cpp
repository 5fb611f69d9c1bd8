// The video stream as botsim sends it: the set-up first, then each frame in
// chunks of 10000 bytes with a shorter (perhaps empty) one at its end.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>

#include "sim/game/video_sender.h"
#include "tests/support/wait_until.h"

namespace {

// A feed of noise pictures, a new one each step: noise compresses badly, so
// each frame takes several chunks. Counts how often the arena is drawn.
class VideoFeedTest : public ::testing::Test {
protected:
    VideoFeedTest() {
        picture.width = video::kWidth;
        picture.height = video::kHeight;
        picture.bgr0.resize(static_cast<std::size_t>(picture.stride()) * picture.height);
    }

    const Picture& draw() {
        ++drawn;
        std::mt19937 random(static_cast<unsigned>(step));
        for (std::size_t i = 0; i < picture.bgr0.size(); ++i)
            picture.bgr0[i] = i % 4 == 3 ? 0 : static_cast<std::uint8_t>(random());
        return picture;
    }

    // One reply's payload: its type, and the chunk appended to frame.
    std::uint8_t reply(VideoSender& sender, std::vector<std::uint8_t>& frame) {
        std::size_t length = 0;
        const std::uint8_t type = sender.nextPayload(step, render, payload.data(), length);
        if (type == wire::kTypeVideoChunk)
            frame.insert(frame.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
        lastLength = length;
        return type;
    }
    // A whole frame, or nothing if the first reply carries none.
    std::optional<std::vector<std::uint8_t>> frame(VideoSender& sender) {
        std::vector<std::uint8_t> bytes;
        if (reply(sender, bytes) != wire::kTypeVideoChunk) return std::nullopt;
        while (lastLength == wire::kMaxPayload) EXPECT_EQ(reply(sender, bytes), wire::kTypeVideoChunk);
        return bytes;
    }
    void startVideo(VideoSender& sender) {
        std::vector<std::uint8_t> none;
        ASSERT_EQ(reply(sender, none), wire::kTypeVideoSetup);
        ASSERT_EQ(lastLength, 8u);
        EXPECT_EQ(wire::loadI32(payload.data()), video::kWidth);
        EXPECT_EQ(wire::loadI32(payload.data() + 4), video::kHeight);
    }
    // The frames a single encoder makes of the pictures at these steps.
    std::vector<std::vector<std::uint8_t>> reference(const std::vector<std::uint64_t>& steps) {
        Ffv1Encoder encoder(video::kWidth, video::kHeight);
        std::vector<std::vector<std::uint8_t>> frames;
        const std::uint64_t saved = step;
        const int drawnBefore = drawn;
        for (std::uint64_t at : steps) {
            step = at;
            frames.push_back(encoder.encode(draw().bgr0.data(), picture.stride()));
        }
        step = saved;
        drawn = drawnBefore;
        return frames;
    }
    std::uint64_t nextFrameStep() { return step += video::kStepsPerFrame; }

    Picture picture;
    int drawn = 0;
    std::uint64_t step = 0;
    VideoFeed::Render render = [this]() -> const Picture& { return draw(); };
    VideoFeed feed;
    std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(wire::kMaxPayload);
    std::size_t lastLength = 0;
};

TEST_F(VideoFeedTest, SendsTheSetUpThenFramesAtTheirPace) {
    VideoSender sender(feed);
    startVideo(sender);
    const auto expected = reference({0, video::kStepsPerFrame});
    ASSERT_GT(expected[0].size(), 3 * wire::kMaxPayload);
    EXPECT_EQ(frame(sender), expected[0]);

    // The next frame waits for its step; until then replies carry no video.
    step = video::kStepsPerFrame - 1;
    EXPECT_EQ(frame(sender), std::nullopt);
    EXPECT_EQ(lastLength, 0u);
    step = video::kStepsPerFrame;
    EXPECT_EQ(frame(sender), expected[1]);
}

TEST_F(VideoFeedTest, EncodesEachFrameOnceForEveryClient) {
    std::vector<std::unique_ptr<VideoSender>> senders;
    for (int i = 0; i < 5; ++i) {
        senders.push_back(std::make_unique<VideoSender>(feed));
        startVideo(*senders.back());
    }
    const auto expected = reference({0, 4, 8});
    for (std::size_t f = 0; f < expected.size(); ++f, nextFrameStep()) {
        for (auto& sender : senders) EXPECT_EQ(frame(*sender), expected[f]) << "frame " << f;
        EXPECT_EQ(drawn, static_cast<int>(f + 1));
    }
}

TEST_F(VideoFeedTest, AClientThatStartsLateJoinsAtTheNextKeyFrame) {
    VideoSender early(feed);
    startVideo(early);
    std::vector<std::uint64_t> steps;
    for (std::uint64_t f = 0; f <= 12; ++f) steps.push_back(f * video::kStepsPerFrame);
    const auto expected = reference(steps);

    VideoSender late(feed);
    for (std::size_t f = 0; f < expected.size(); ++f, nextFrameStep()) {
        EXPECT_EQ(frame(early), expected[f]) << "frame " << f;
        if (f == 3) startVideo(late);
        // Frames 4 to 9 build on frames the late client never had; frame 10 is the next key frame.
        const auto got = f > 3 ? frame(late) : std::nullopt;
        if (f > 3 && f < 10) {
            EXPECT_EQ(got, std::nullopt) << "frame " << f;
        } else if (f >= 10) {
            EXPECT_EQ(got, expected[f]) << "frame " << f;
        }
    }
}

TEST_F(VideoFeedTest, AClientThatMissesAFrameWaitsForTheNextKeyFrame) {
    VideoSender steady(feed);
    VideoSender slow(feed);
    startVideo(steady);
    startVideo(slow);
    std::vector<std::uint64_t> steps;
    for (std::uint64_t f = 0; f <= 11; ++f) steps.push_back(f * video::kStepsPerFrame);
    const auto expected = reference(steps);

    for (std::size_t f = 0; f < expected.size(); ++f, nextFrameStep()) {
        EXPECT_EQ(frame(steady), expected[f]) << "frame " << f;
        if (f == 2) continue;  // the slow client does not ask while frame 2 is the newest
        const auto got = frame(slow);
        if (f < 2 || f >= 10) {
            EXPECT_EQ(got, expected[f]) << "frame " << f;
        } else {
            EXPECT_EQ(got, std::nullopt) << "frame " << f;
        }
    }
}

TEST_F(VideoFeedTest, AClientFinishesItsFrameWhileTheNextIsEncoded) {
    VideoSender first(feed);
    VideoSender second(feed);
    startVideo(first);
    startVideo(second);
    const auto expected = reference({0, 4});

    std::vector<std::uint8_t> firstFrame;
    ASSERT_EQ(reply(first, firstFrame), wire::kTypeVideoChunk);  // the first chunk of frame 0
    EXPECT_EQ(frame(second), expected[0]);
    step = video::kStepsPerFrame;
    EXPECT_EQ(frame(second), expected[1]);  // frame 1 is encoded while the first client is inside frame 0
    do {
        ASSERT_EQ(reply(first, firstFrame), wire::kTypeVideoChunk);
    } while (lastLength == wire::kMaxPayload);
    EXPECT_EQ(firstFrame, expected[0]);
    EXPECT_EQ(frame(first), expected[1]);
}

// Encoded aside, a frame comes with a later reply: the reply that has it drawn
// carries no video, and no other picture is drawn until it is done. Every
// frame still shows the step it was drawn at, in order, for every client.
class VideoFeedAsideTest : public VideoFeedTest {
protected:
    VideoFeed aside{VideoSettings(), VideoFeed::Encoding::Aside};

    // Replies until one carries a frame, then the whole frame.
    std::vector<std::uint8_t> awaitFrame(VideoSender& sender) {
        std::optional<std::vector<std::uint8_t>> got;
        testing_support::waitUntil([&] { return (got = frame(sender)).has_value(); }, std::chrono::seconds(10),
                                   "a frame encoded aside");
        return got.value_or(std::vector<std::uint8_t>());
    }
};

TEST_F(VideoFeedAsideTest, TheReplyThatDrawsAFrameCarriesNoneAndALaterOneCarriesIt) {
    VideoSender sender(aside);
    VideoSender other(aside);
    startVideo(sender);
    startVideo(other);
    std::vector<std::uint64_t> steps;
    for (std::uint64_t f = 0; f <= 11; ++f) steps.push_back(f * video::kStepsPerFrame);
    const auto expected = reference(steps);

    for (std::size_t f = 0; f < expected.size(); ++f, nextFrameStep()) {
        EXPECT_EQ(frame(sender), std::nullopt) << "frame " << f << " came with the reply that had it drawn";
        EXPECT_EQ(awaitFrame(sender), expected[f]) << "frame " << f;
        EXPECT_EQ(frame(other), expected[f]) << "frame " << f;
        EXPECT_EQ(drawn, static_cast<int>(f + 1)) << "pictures drawn by frame " << f;
    }
}

}  // namespace
