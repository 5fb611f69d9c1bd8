// The main job end to end, in lock-step so that it repeats: the unchanged
// example controller drives bot 0 along botsim's track and stops it on the
// red mark within a bound of cycles. Once as MyBotLibrary in this process
// (headless window), once as the real bot-example program under Xvfb, its
// buttons pressed by the demo script. Both need botsim on port 3000, where
// the example looks for its server: the test runs in a network of its own.
// Last, the run is recorded and replayed: fed the recorded replies, the
// controller sends the recorded commands again, cycle for cycle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "botlink/botlink.h"
#include "example/my_bot_library.h"
#include "protocol/packets.h"
#include "protocol/recording_format.h"
#include "tests/support/botsim_process.h"
#include "tests/support/wait_until.h"

namespace {

using namespace sim_testing;

// The track is about 3.1 m long; at 2 mm per step straight on, with the
// corrections in the bends, the example needs some 1700 cycles.
constexpr int kCycleBound = 2500;

TEST(AcceptanceTest, MyBotLibraryFollowsTheTrackAndStopsOnTheRedMark) {
    setenv("BOTLINK_WINDOW", "headless", 1);
    BotsimProcess botsim({"--port", "3000", "--lockstep"});
    {
        MyBotLibrary controller(nullptr, 1);
        controller.AddButton("Verbinden", 0);
        controller.AddButton("fahren...", 1);
        controller.AddButton("Beenden", 2);
        controller.OnCommand(0);  // "Verbinden"
        ASSERT_TRUE(botsim.waitForLine(std::regex(R"(client 1 logged in)")));
        controller.OnCommand(1);  // "fahren..."
        ASSERT_TRUE(botsim.waitForLine(std::regex(R"(client 1 granted bot 0)"))) << botsim.output();

        const auto stopped =
            botsim.waitForLine(std::regex(R"(bot 0 stopped (on the red mark )?at .* after (\d+) cycles)"), 60s);
        ASSERT_TRUE(stopped) << botsim.output();
        EXPECT_EQ((*stopped)[1], "on the red mark ") << (*stopped)[0];
        EXPECT_LE(std::stoi((*stopped)[2]), kCycleBound);
        // The controller has stopped itself, and bot 0 stays where it stopped.
        EXPECT_TRUE(
            testing_support::waitUntil([&] { return !controller.IsRunning(); }, 10s, "the controller to stop itself"));
        const std::int32_t x = controller.GetBotX(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(controller.GetBotX(0), x);
        EXPECT_GT(x, 2500);
        EXPECT_EQ(controller.GetSensorRed(0, 0) == 255 || controller.GetSensorRed(0, 1) == 255, true);
    }
    CloseConnection();
}

TEST(AcceptanceTest, BotExampleUnderXvfbStopsOnTheRedMark) {
    // No display, whatever the caller has: the demo then brings its own Xvfb
    // and presses the buttons itself.
    const auto [status, output] = runShell("env -u DISPLAY DEMO_LIMIT=120 DEMO_OUT='" BUILD_DIR
                                           "/demo-acceptance' '" DEMO_SCRIPT "' '" BUILD_DIR "' --lockstep 2>&1",
                                           std::chrono::seconds(250));
    ASSERT_EQ(status, 0) << output;

    std::smatch success;
    ASSERT_TRUE(
        std::regex_search(output, success,
                          std::regex(R"(demo: SUCCESS: bot 0 stopped on the red mark at .* after (\d+) cycles)")))
        << output;
    EXPECT_LE(std::stoi(success[1]), kCycleBound);
    EXPECT_NE(output.find("demo: bot 0 granted"), std::string::npos) << output;
    std::ifstream screenshot(BUILD_DIR "/demo-acceptance/demo-screenshot.png", std::ios::binary);
    char magic[4] = {};
    screenshot.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG") << output;
}

// The replay part: the run's one outside input is the moment "fahren..." is
// pressed. Pressed right after reply n, the request goes out with command
// n + 1 (it has the 5 ms pause to get there), so the replay presses it after
// the same reply as the recorded run did.
class RecordedRunTest : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove(path_); }

    // Drives the controller against botsim (already listening on 3000) and
    // presses "fahren..." once reply pressAfter has come. False when the link
    // did not reach that reply exactly (the press then missed its cycle).
    static bool driveUntilStopped(std::uint64_t pressAfter, BotsimProcess& botsim) {
        MyBotLibrary controller(nullptr, 1);
        controller.AddButton("Verbinden", 0);
        controller.AddButton("fahren...", 1);
        controller.OnCommand(0);
        std::uint64_t cycle = 0;
        while (cycle < pressAfter && WaitForCycle(cycle, 5000, &cycle) == BOT_SUCCESS) {}
        if (cycle != pressAfter) {
            CloseConnection();
            return false;
        }
        controller.OnCommand(1);
        const bool stopped = testing_support::pollUntil([&] { return !controller.IsRunning(); }, 60s);
        EXPECT_TRUE(stopped) << botsim.output();
        // A few cycles with the bot standing, so that the recording shows the stop.
        BotLinkInfo info{};
        info.size = sizeof info;
        GetLinkInfo(&info);
        WaitForCycle(info.replies + 20, 5000, nullptr);
        return stopped;
    }

    // The cycle of the command that carried the bot request, and the last cycle.
    struct RecordedRun {
        std::uint64_t requestCycle = 0;
        std::uint64_t lastCycle = 0;
    };
    RecordedRun readRecording() const {
        RecordedRun run;
        std::FILE* file = std::fopen(path_.c_str(), "rb");
        if (!file) return run;
        recording::Reader reader(file);
        recording::Packet packet;
        while (reader.next(packet) == recording::Reader::Outcome::packet) {
            if (packet.direction != recording::Direction::toServer || packet.cycle == 0) continue;
            run.lastCycle = packet.cycle;
            if (run.requestCycle == 0 && packet.bytes.size() == wire::kCommandSize &&
                wire::readCommand(packet.bytes.data()).requestCode != 0) {
                run.requestCycle = packet.cycle;
            }
        }
        std::fclose(file);
        return run;
    }

    const std::string path_ = BUILD_DIR "/acceptance-run.pcapng";
};

TEST_F(RecordedRunTest, ReplayOfTheRunGetsTheSameCommandsCycleForCycle) {
    setenv("BOTLINK_WINDOW", "headless", 1);
    {
        BotsimProcess botsim({"--port", "3000", "--lockstep"});
        ASSERT_EQ(BotRecordStart(path_.c_str()), BOT_SUCCESS);
        ASSERT_TRUE(driveUntilStopped(20, botsim));
        BotRecordStop();
        CloseConnection();
        ASSERT_TRUE(botsim.waitForLine(std::regex("bot 0 stopped on the red mark"), 1s)) << botsim.output();
    }
    const RecordedRun recorded = readRecording();
    ASSERT_GT(recorded.requestCycle, 1u);
    ASSERT_GT(recorded.lastCycle, recorded.requestCycle + 1000);

    // A press that misses its cycle on a loaded machine is tried again; a
    // controller that answers the same replies differently differs every time.
    std::string lastOutput;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        BotsimProcess botsim({"--port", "3000", "--replay", path_});
        const bool pressedInTime = driveUntilStopped(recorded.requestCycle - 1, botsim);
        const auto end = botsim.waitForLine(std::regex("the recording ends after cycle (\\d+)"), 30s);
        CloseConnection();
        lastOutput = botsim.output();
        if (!pressedInTime || !end) continue;
        EXPECT_EQ(std::stoull((*end)[1]), recorded.lastCycle);
        if (lastOutput.find("differs") == std::string::npos) return;
    }
    FAIL() << "the replayed run's commands differ from the recording:\n" << lastOutput;
}

}  // namespace
