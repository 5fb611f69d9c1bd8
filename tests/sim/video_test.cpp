// The video botsim sends, decoded by our own video path in the link library,
// is the simulator's own picture of the arena, pixel for pixel.
#include <gtest/gtest.h>

#include <thread>

#include "botlink/botlink.h"
#include "sim/world/renderer.h"
#include "sim/game/video_sender.h"
#include "sim/world/world.h"
#include "tests/support/botsim_process.h"
#include "tests/support/wait_until.h"

namespace {

using namespace sim_testing;

// The latest decoded frame once `frames` more have arrived after `after`.
ResultCode waitForFrame(std::vector<std::uint8_t>& frame, std::uint32_t after, std::uint32_t frames,
                        std::uint32_t& number) {
    ResultCode copied = BOT_NO_VIDEO_FRAME;
    bool wrongSize = false;
    const auto arrived = [&] {
        std::int32_t width = 0;
        std::int32_t height = 0;
        copied = CopyVideoFrame(frame.data(), static_cast<std::uint32_t>(frame.size()), &width, &height, &number);
        wrongSize = copied == BOT_SUCCESS && (width != video::kWidth || height != video::kHeight);
        return wrongSize || (copied == BOT_SUCCESS && number >= after + frames);
    };
    // Each look copies a whole frame: a few looks per frame sent are enough.
    if (testing_support::pollUntil(arrived, std::chrono::seconds(20), std::chrono::milliseconds(20)))
        return wrongSize ? ResultCode{BOT_BUFFER_TOO_SMALL} : copied;
    return copied == BOT_SUCCESS ? ResultCode{BOT_NO_VIDEO_FRAME} : copied;
}

std::size_t pixelsDiffering(const std::vector<std::uint8_t>& frame, const Picture& expected) {
    std::size_t differing = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const std::uint8_t* got = &frame[(static_cast<std::size_t>(y) * expected.width + x) * 3];
            const Colour want = expected.at(x, y);
            if (got[0] != want.blue || got[1] != want.green || got[2] != want.red) ++differing;
        }
    }
    return differing;
}

TEST(VideoTest, DecodedFramesMatchTheSimulatorsPicturePixelForPixel) {
    // Lock-step: the world moves only with the link's exchanges, and only
    // when the link drives, so the picture the frames must show is known.
    BotsimProcess botsim({"--port", "0", "--lockstep"});
    ASSERT_EQ(Connect(L"Video", L"1", L"127.0.0.1", botsim.port(), 0), BOT_SUCCESS);
    ASSERT_EQ(StartVideo(), BOT_SUCCESS);
    std::vector<std::uint8_t> frame(std::size_t{video::kWidth} * video::kHeight * 3);
    Renderer renderer(World().floor(), video::kWidth, video::kHeight);

    // Nobody drives: every frame shows the start. Twelve frames reach past
    // the first key frame into the delta frames of the group of 10.
    std::uint32_t number = 0;
    ASSERT_EQ(waitForFrame(frame, 0, 1, number), BOT_SUCCESS);
    ASSERT_EQ(waitForFrame(frame, number, 12, number), BOT_SUCCESS);
    EXPECT_EQ(pixelsDiffering(frame, renderer.render(World())), 0u);

    // Bot 0 drives straight ahead, 2 mm a step, then stops: the frames then
    // show the world after that many steps.
    ASSERT_EQ(RequestBot(0), BOT_SUCCESS);
    ASSERT_EQ(Drive(0, 1, 1), BOT_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(Drive(0, 0, 0), BOT_SUCCESS);
    const auto stopped = botsim.waitForLine(std::regex(R"(bot 0 stopped at \((\d+), 400\))"));
    ASSERT_TRUE(stopped);
    const int steps = (std::stoi((*stopped)[1]) - 400) / 2;
    ASSERT_GT(steps, 10);
    ASSERT_EQ(waitForFrame(frame, 0, 1, number), BOT_SUCCESS);  // the latest frame, perhaps still moving
    ASSERT_EQ(waitForFrame(frame, number, 2, number), BOT_SUCCESS);
    CloseConnection();

    World moved;
    moved.setDriveByte(0, 0x09);
    for (int step = 0; step < steps; ++step) moved.step();
    EXPECT_EQ(pixelsDiffering(frame, renderer.render(moved)), 0u);
    EXPECT_GT(pixelsDiffering(frame, renderer.render(World())), 100u);  // the bot did move in the picture
}

}  // namespace
