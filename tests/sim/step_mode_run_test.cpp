// A controller written as a loop, in step mode, against botsim --lockstep:
// each command waits for the loop, so the run is the same, command for
// command, however busy the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "botlink/botlink.h"
#include "tests/support/botsim_process.h"

namespace {

using namespace sim_testing;

// Every core kept busy while it lives.
class BusyMachine {
public:
    BusyMachine() {
        // hardware_concurrency() may return 0 when the count is unknown, so at least two threads
        // spin.
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            hogs_.emplace_back([this] {
                // Volatile makes every addition a real memory access, so the loop can't be reduced
                // to a bare check of stop_.
                volatile std::uint64_t spin = 0;
                while (!stop_) spin = spin + 1;
            });
    }
    ~BusyMachine() {
        // Must come before the joins: the threads leave their loops only once this is set.
        stop_ = true;
        for (std::thread& hog : hogs_) hog.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> hogs_;
};

// Green needs bits 16 to 23 above 128 and the top byte below 128: 0x00FF0000 passes, 0xFFFF0000
// does not.
bool seesGreen(std::uint32_t colour) { return ((colour >> 16) & 0xFF) > 128 && (colour >> 24) < 128; }

// What the controller saw and did at one step.
struct Step {
    std::uint64_t cycle = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    // Compares every field, so two runs match only if timing, position and both sensor readings
    // agree.
    bool operator==(const Step& other) const {
        return cycle == other.cycle && x == other.x && y == other.y && left == other.left && right == other.right;
    }
};

// Bot 0 steers by its two front sensors for a number of steps.
std::vector<Step> steppedRun(int steps) {
    BotsimProcess botsim({"--port", "0", "--lockstep"});
    // Step mode and pause are set without a connection handle and outlast this run, so both are
    // put back at the end.
    BotSetStepMode(1);
    BotSetPause(0);
    std::vector<Step> run;
    // EXPECT, since gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_EQ(Connect(L"Stepper", L"1", L"127.0.0.1", botsim.port(), 0), BOT_SUCCESS);
    EXPECT_EQ(RequestBot(0), BOT_SUCCESS);
    // Stays 0 for the first recorded step, as no BotStep has filled it yet.
    std::uint64_t cycle = 0;
    for (int step = 0; step < steps; ++step) {
        Step seen{cycle, GetXPos(0), GetYPos(0), GetPhotoSensorValue(0, 0), GetPhotoSensorValue(0, 1)};
        run.push_back(seen);
        // The right sensor sets the first speed and the left the second. Green on the right alone
        // gives (3, -1), which turns the bot.
        Drive(0, static_cast<std::int8_t>(seesGreen(seen.right) ? 3 : -1),
              static_cast<std::int8_t>(seesGreen(seen.left) ? 3 : -1));
        const ResultCode result = BotStep(5000, &cycle);
        if (result != BOT_SUCCESS) {
            ADD_FAILURE() << "step " << step << ": " << BotResultText(result);
            // Leaves the loop but still reaches the clean-up; the caller notices the short run by
            // its size.
            break;
        }
    }
    CloseConnection();
    BotSetStepMode(0);
    BotSetPause(BOT_DEFAULT_PAUSE_US);
    return run;
}

TEST(StepModeRun, ALoopInStepModeRepeatsItsRunExactlyOnABusyMachine) {
    constexpr int kSteps = 600;
    BusyMachine busy;
    const std::vector<Step> first = steppedRun(kSteps);
    const std::vector<Step> second = steppedRun(kSteps);
    ASSERT_EQ(first.size(), static_cast<std::size_t>(kSteps));
    ASSERT_EQ(second.size(), first.size());
    std::size_t turns = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(first[i], second[i]) << "step " << i << ": cycle " << first[i].cycle << " at (" << first[i].x << ", "
                                       << first[i].y << ") against cycle " << second[i].cycle << " at (" << second[i].x
                                       << ", " << second[i].y << ")";
        if (i == 0) continue;
        turns += seesGreen(first[i].left) != seesGreen(first[i - 1].left);
        // Step 0 holds the placeholder cycle 0, so the first pair that can be compared is steps 1
        // and 2.
        if (i > 1) {
            EXPECT_EQ(first[i].cycle, first[i - 1].cycle + 1) << "a step is one cycle";
        }
    }
    // Two runs that never changed course would match too easily, so the left sensor must cross the
    // edge of green at least four times.
    EXPECT_GT(turns, 3u) << "the rule never steered: the run shows nothing";
}

}  // namespace
