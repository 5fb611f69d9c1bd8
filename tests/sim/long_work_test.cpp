// Long work never freezes botsim's one serving thread: a control channel's
// step runs in slices between rounds of serving, and a stop request is
// honoured in the middle of it, and while the floor is drawn at the start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "sim/game/control.h"
#include "sim/world/floor_picture.h"
#include "sim/world/scenario.h"
#include "sim/transport/server.h"
#include "tests/support/botsim_process.h"
#include "tests/support/control_client.h"
#include "tests/support/raw_client.h"
#include "tests/support/skip.h"
#include "tests/support/wait_until.h"

namespace {

using namespace sim_testing;
using testing_support::waitUntil;

std::string stepLine(std::uint64_t count) { return Json{{"cmd", "step"}, {"count", count}}.dump() + "\n"; }

class LongWork : public ::testing::Test {
protected:
    LongWork() : botsim_({"--port", "0", "--lockstep", "--control", "0"}), controlPort_(controlPortOf(botsim_)) {
        control_.emplace(controlPort_);
        control_->expectOk({{"cmd", "pause"}});  // the world moves only for the steps
    }

    BotsimProcess botsim_;
    std::uint16_t controlPort_;
    std::optional<Control> control_;
};

TEST_F(LongWork, StepsRunInSlicesWhileAClientIsServedAndAnswerInOrder) {
    RawClient paced(botsim_.port());
    ASSERT_TRUE(paced.logIn("Paced", "1"));
    constexpr std::uint64_t kLong = control::kMaxSteps;
    constexpr std::uint64_t kShort = 10 * ControlChannel::kStepsPerSlice;
    constexpr int kServedAtLeast = 10;  // of about one reply per slice of the 1010 slices

    // Two steps and a state in one write: three answers, in this order, each once its work is done.
    ASSERT_TRUE(control_->send(stepLine(kLong) + stepLine(kShort) + R"({"cmd": "state"})" + "\n"));
    std::vector<std::string> answers;
    std::atomic<bool> answered{false};
    std::thread reader([&] {
        for (int i = 0; i < 3; ++i) answers.push_back(control_->receiveLine());
        answered = true;
    });
    int replies = 0;
    waitUntil(
        [&] {
            if (paced.exchange()) ++replies;
            return answered.load();
        },
        60s, "the answers to two steps and a state");
    reader.join();

    EXPECT_GE(replies, kServedAtLeast) << "replies to a client while the steps ran";
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], R"({"ok":true})");
    EXPECT_EQ(answers[1], R"({"ok":true})");
    ASSERT_FALSE(answers[2].empty());
    EXPECT_EQ(Json::parse(answers[2])["steps"], kLong + kShort) << "the state after both steps";
}

TEST_F(LongWork, SigtermInTheMiddleOfLongStepsEndsBotsimWithinTheShutdownLimit) {
    SKIP_UNDER_WINE(testing_support::kWineSignals);
    constexpr int kSteps = 10;
    std::string steps;
    for (int i = 0; i < kSteps; ++i) steps += stepLine(control::kMaxSteps);
    ASSERT_TRUE(control_->send(steps));
    Control watcher(controlPort_);
    ASSERT_TRUE(waitUntil(
        [&] {
            const Json state = watcher.ask({{"cmd", "state"}});
            const std::uint64_t done = state.is_object() ? state.value("steps", std::uint64_t{0}) : 0;
            return done > 0 && done < kSteps * control::kMaxSteps;
        },
        20s, "the steps under way, told by a second control connection while they run"));

    botsim_.signal(SIGTERM);
    const std::optional<int> status = botsim_.waitForExit(Server::kShutdownLimit + 1s);
    ASSERT_TRUE(status) << "botsim still runs after SIGTERM\n" << botsim_.output();
    EXPECT_EQ(*status, 0);
}

// A wide track back and forth across a large picture: a floor that takes
// nearly as long to draw as a scenario may.
const char* const kSlowFloor = R"({"track": {"start": {"x": 0, "y": 1000, "heading_degrees": 0}, "width": 1500,
    "segments": [{"straight": 3000}, {"arc": {"radius": 10, "degrees": 180}}, {"straight": 3000},
                 {"arc": {"radius": 10, "degrees": -180}}, {"straight": 3000}]},
    "video": {"width": 1920, "height": 1080}})";

TEST(LongStartUp, SigtermWhileTheFloorIsDrawnEndsBotsimWithinTheShutdownLimit) {
    SKIP_UNDER_WINE(testing_support::kWineSignals);
    const Scenario scenario = parseScenario(kSlowFloor);
    ASSERT_GT(floor_picture::tests(scenario.arena, scenario.video.width, scenario.video.height),
              floor_picture::kMostTests / 2)
        << "pixel tests the drawing takes";
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("botsim-slow-floor-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".json");
    std::ofstream(file) << kSlowFloor;

    BotsimProcess botsim({"--port", "0", "--scenario", file.string()},
                         std::regex("drawing the floor of the video picture"));
    botsim.signal(SIGTERM);
    const std::optional<int> status = botsim.waitForExit(Server::kShutdownLimit);
    std::filesystem::remove(file);
    ASSERT_TRUE(status) << "botsim still runs after SIGTERM while drawing\n" << botsim.output();
    EXPECT_EQ(*status, 0) << "not a clean stop\n" << botsim.output();
}

}  // namespace
