// A recording started while the video runs: it opens with the video set-up
// received before it, so that botlink-dump exports its frames from the next
// key frame, and botsim --replay serves it to a client that decodes them.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/link/recording_helpers.h"
#include "tests/support/botsim_process.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

using sim_testing::BotsimProcess;

// Frames decoded since the process started; 0 before the first.
std::uint32_t framesDecoded() {
    std::uint32_t frame = 0;
    CopyVideoFrame(nullptr, 0, nullptr, nullptr, &frame);
    return frame;
}

class RecordVideoTest : public LinkTest {
protected:
    void TearDown() override {
        LinkTest::TearDown();
        fs::remove(path_);
    }
    static ResultCode connectTo(const BotsimProcess& botsim) {
        return Connect(L"Team", L"4711", L"127.0.0.1", botsim.port(), 0);
    }
    std::string path_ = temporaryPath("record-mid-stream");
};

TEST_F(RecordVideoTest, RecordingStartedAfterStartVideoCarriesTheSetUpOver) {
    constexpr std::uint32_t kFrames = 25;  // past two key frames: one every 10 frames
    {
        BotsimProcess botsim;
        ASSERT_EQ(connectTo(botsim), BOT_SUCCESS);
        ASSERT_EQ(StartVideo(), BOT_SUCCESS);
        ASSERT_TRUE(waitUntil([] { return framesDecoded() > 0; }, 20s, "a first video frame"));
        ASSERT_EQ(BotRecordStart(path_.c_str()), BOT_SUCCESS);
        const std::uint32_t first = framesDecoded();
        ASSERT_TRUE(waitUntil([&] { return framesDecoded() >= first + kFrames; }, 20s, "frames while recording"));
        BotRecordStop();
        CloseConnection();
    }

    std::FILE* file = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const Recorded recorded = readRecording(file);
    std::fclose(file);
    ASSERT_FALSE(recorded.packets.empty());
    const recording::Packet& setup = recorded.packets.front();
    EXPECT_EQ(setup.origin, recording::Origin::carriedOver);
    EXPECT_EQ(setup.direction, recording::Direction::toClient);
    ASSERT_GT(setup.bytes.size(), wire::kReplyTypeOffset);
    EXPECT_EQ(setup.bytes[wire::kReplyTypeOffset], wire::kTypeVideoSetup);
    EXPECT_LT(setup.cycle, recorded.packets[1].cycle) << "the set-up keeps the cycle it came in";

    const std::string video = temporaryPath("record-mid-stream-video") + ".mkv";
    const auto dump =
        sim_testing::runShell("'" BOTLINK_DUMP "' --video '" + video + "' '" + path_ + "' 2>&1 >/dev/null");
    fs::remove(video);
    EXPECT_EQ(dump.status, 0) << dump.output;
    std::smatch frames;
    ASSERT_TRUE(std::regex_search(dump.output, frames, std::regex("(\\d+) video frames written"))) << dump.output;
    EXPECT_GE(std::stoi(frames[1]), 10) << dump.output;

    BotsimProcess replay({"--port", "0", "--replay", path_});
    EXPECT_TRUE(replay.waitForLine(std::regex("served first"))) << replay.output();
    const std::uint32_t before = framesDecoded();
    ASSERT_EQ(connectTo(replay), BOT_SUCCESS);
    EXPECT_TRUE(waitUntil([&] { return framesDecoded() > before; }, 20s, "a frame decoded from the replay"));
}

}  // namespace
}  // namespace testing_support
