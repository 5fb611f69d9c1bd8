// The video botsim sends, decoded by our own video path in the link library,
// is the simulator's own picture of the arena, pixel for pixel.
#include <gtest/gtest.h>

#include <thread>

#include "botlink/botlink.h"
#include "sim/renderer.h"
#include "sim/video_sender.h"
#include "sim/world.h"
#include "tests/sim/botsim_process.h"

namespace {

using namespace sim_testing;

TEST(VideoTest, DecodedFramesMatchTheSimulatorsPicturePixelForPixel) {
    // Lock-step with nobody driving: the arena stays as it starts, so every
    // frame must show exactly the start picture.
    BotsimProcess botsim({"--port", "0", "--lockstep"});
    ASSERT_EQ(Connect(L"Video", L"1", L"127.0.0.1", botsim.port(), 0), BOT_SUCCESS);
    ASSERT_EQ(StartVideo(), BOT_SUCCESS);

    const std::size_t frameBytes = std::size_t{video::kWidth} * video::kHeight * 3;
    std::vector<std::uint8_t> frame(frameBytes);
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t firstNumber = 0;
    std::uint32_t number = 0;
    // Frames after the first key frame too: the group of 10 has delta frames.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    ResultCode copied = BOT_NO_VIDEO_FRAME;
    while (std::chrono::steady_clock::now() < until) {
        copied = CopyVideoFrame(frame.data(), static_cast<std::uint32_t>(frame.size()), &width, &height, &number);
        if (copied == BOT_SUCCESS && firstNumber == 0) firstNumber = number;
        if (copied == BOT_SUCCESS && number >= firstNumber + 12) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    CloseConnection();
    ASSERT_EQ(copied, BOT_SUCCESS);
    ASSERT_GE(number, firstNumber + 12) << "frames stopped coming";
    ASSERT_EQ(width, video::kWidth);
    ASSERT_EQ(height, video::kHeight);

    World world;
    Renderer renderer(video::kWidth, video::kHeight);
    const Picture& expected = renderer.render(world);
    std::size_t differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* got = &frame[(static_cast<std::size_t>(y) * width + x) * 3];
            const Colour want = expected.at(x, y);
            if (got[0] != want.blue || got[1] != want.green || got[2] != want.red) ++differing;
        }
    }
    EXPECT_EQ(differing, 0u) << "pixels differ from the simulator's picture";
}

}  // namespace
