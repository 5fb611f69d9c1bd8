// The pause between cycles as the server sees it: its length from BotSetPause
// and BOTLINK_PAUSE_US, its bound, the step pace, and CloseConnection, which
// never waits a pause out.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <future>
#include <mutex>
#include <vector>

#include "tests/link/link_fixture.h"
#include "tests/link/record_child.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

class PaceTest : public LinkTest {
protected:
    void TearDown() override {
        LinkTest::TearDown();
        setEnvironmentVariable("BOTLINK_PAUSE_US", "");
        BotSetStepMode(0);
    }
};

// Answers every command and notes when each came.
class TimedServer {
public:
    TimedServer()
        : fake(serveReplies([this](int, const Command&) -> std::optional<Reply> {
              std::lock_guard<std::mutex> guard(lock_);
              times_.push_back(Clock::now());
              return withStatus(0);
          })) {}

    std::vector<Clock::time_point> times() const {
        std::lock_guard<std::mutex> guard(lock_);
        return times_;
    }
    std::size_t commands() const { return times().size(); }

private:
    mutable std::mutex lock_;
    std::vector<Clock::time_point> times_;

public:
    FakeServer fake;  // last: its thread notes into the members above
};

std::chrono::microseconds microseconds(Clock::duration time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time);
}

constexpr std::chrono::microseconds kLongestPause{BOT_LONGEST_PAUSE_US};

// How a case sets the pause before Connect.
struct PauseSetting {
    const char* name;
    std::function<void()> set;
    bool stepMode = false;
};

void PrintTo(const PauseSetting& setting, std::ostream* out) { *out << setting.name; }

const PauseSetting kLongPauses[] = {
    {"theLongest", [] { BotSetPause(BOT_LONGEST_PAUSE_US); }},
    {"thirtySeconds", [] { BotSetPause(30000000); }},
    {"theLargestNumber", [] { BotSetPause(UINT32_MAX); }},
    {"thirtySecondsFromTheEnvironment", [] { setEnvironmentVariable("BOTLINK_PAUSE_US", "30000000"); }},
    {"theLongestInStepMode",
     [] {
         BotSetPause(BOT_LONGEST_PAUSE_US);
         BotSetStepMode(1);
     },
     true},
};

class LongPauseTest : public PaceTest, public ::testing::WithParamInterface<PauseSetting> {};
class ClampedPauseTest : public LongPauseTest {};

// Connect returns with the first reply, as the pause after it begins (in
// step mode, once a step lets the next command go): the close comes while
// the exchange thread pauses.
TEST_P(LongPauseTest, CloseConnectionDoesNotWaitThePauseOut) {
    GetParam().set();
    TimedServer server;
    ASSERT_EQ(connectTo(server.fake), BOT_SUCCESS);
    if (GetParam().stepMode) {
        std::uint64_t cycle = 0;
        ASSERT_EQ(BotStep(100, &cycle), BOT_WAIT_TIMED_OUT) << "the step's command waits for the pause";
    }
    auto closing = std::async(std::launch::async, [] { CloseConnection(); });
    EXPECT_TRUE(waitUntil([&] { return closing.wait_for(0s) == std::future_status::ready; },
                          std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPause / 2),
                          "CloseConnection to return during the pause"));
    closing.wait();
}

// A pause past the longest is cut to it: the second command comes within it.
TEST_P(ClampedPauseTest, APauseIsNeverLongerThanTheLongest) {
    GetParam().set();
    TimedServer server;
    ASSERT_EQ(connectTo(server.fake), BOT_SUCCESS);
    EXPECT_TRUE(waitUntil([&] { return server.commands() >= 2; },
                          std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPause * 3),
                          "the second command, after at most the longest pause"));
}

INSTANTIATE_TEST_SUITE_P(Pauses, LongPauseTest, ::testing::ValuesIn(kLongPauses),
                         [](const auto& info) { return std::string(info.param.name); });
// In step mode the next command waits for a step, not for the pause alone.
INSTANTIATE_TEST_SUITE_P(Pauses, ClampedPauseTest,
                         ::testing::ValuesIn(std::begin(kLongPauses), std::end(kLongPauses) - 1),
                         [](const auto& info) { return std::string(info.param.name); });

// BOTLINK_PAUSE_US and the pace it gives: a whole number of microseconds is
// the pause, anything else leaves the default.
struct EnvironmentCase {
    const char* name;
    const char* value;
    std::uint32_t pauseUs;
};

void PrintTo(const EnvironmentCase& value, std::ostream* out) { *out << value.name; }

class EnvironmentPauseTest : public PaceTest, public ::testing::WithParamInterface<EnvironmentCase> {};

// The server's clock: ten pauses lie between the first and the eleventh
// command at the least.
TEST_P(EnvironmentPauseTest, ThePaceIsThatOfTheValueOrTheDefault) {
    setEnvironmentVariable("BOTLINK_PAUSE_US", GetParam().value);
    TimedServer server;
    ASSERT_EQ(connectTo(server.fake), BOT_SUCCESS);
    constexpr int kPauses = 10;
    ASSERT_TRUE(waitUntil([&] { return server.commands() > kPauses; }, 10s, "eleven commands"));
    const auto times = server.times();
    EXPECT_GE(microseconds(times[kPauses] - times[0]).count(), std::int64_t{kPauses} * GetParam().pauseUs)
        << "BOTLINK_PAUSE_US=\"" << GetParam().value << "\" should pause " << GetParam().pauseUs << " us";
}

INSTANTIATE_TEST_SUITE_P(Values, EnvironmentPauseTest,
                         ::testing::Values(EnvironmentCase{"withAUnit", "12ms", BOT_DEFAULT_PAUSE_US},
                                           EnvironmentCase{"negative", "-12", BOT_DEFAULT_PAUSE_US},
                                           EnvironmentCase{"leadingSpace", " 12", BOT_DEFAULT_PAUSE_US},
                                           EnvironmentCase{"hexadecimal", "0x12", BOT_DEFAULT_PAUSE_US},
                                           EnvironmentCase{"exponent", "12e3", BOT_DEFAULT_PAUSE_US},
                                           EnvironmentCase{"wholeMicroseconds", "20000", 20000}),
                         [](const auto& info) { return std::string(info.param.name); });

// In step mode the pause is the least time between two commands, counted
// from the command before: a controller that took longer than the pause
// between its steps waits no more.
struct StepCase {
    const char* name;
    std::chrono::milliseconds work;  // the controller's time between its steps
};

void PrintTo(const StepCase& step, std::ostream* out) { *out << step.name; }

class StepPaceTest : public PaceTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepPaceTest, StepsComeAtThePauseOrTheControllersPaceWhicheverIsSlower) {
    constexpr std::chrono::milliseconds kPause{40};
    constexpr int kSteps = 7;
    BotSetPause(static_cast<std::uint32_t>(std::chrono::microseconds(kPause).count()));
    BotSetStepMode(1);
    TimedServer server;
    ASSERT_EQ(connectTo(server.fake), BOT_SUCCESS);
    for (int step = 0; step < kSteps; ++step) {
        std::this_thread::sleep_for(GetParam().work);
        std::uint64_t cycle = 0;
        ASSERT_EQ(BotStep(5000, &cycle), BOT_SUCCESS) << "step " << step;
    }
    const auto times = server.times();
    ASSERT_EQ(times.size(), std::size_t{kSteps + 1});
    std::vector<Clock::duration> gaps;
    for (std::size_t command = 1; command < times.size(); ++command)
        gaps.push_back(times[command] - times[command - 1]);
    std::sort(gaps.begin(), gaps.end());
    const auto pace = std::max<std::chrono::microseconds>(kPause, GetParam().work);
    EXPECT_GE(microseconds(times.back() - times.front()), pace * kSteps)
        << "the pause is the least time between commands";
    EXPECT_LT(microseconds(gaps[gaps.size() / 2]), pace + kPause / 2)
        << "the median time between commands: the pause is counted from the command before, not waited after the step";
}

INSTANTIATE_TEST_SUITE_P(Controllers, StepPaceTest,
                         ::testing::Values(StepCase{"quick", 0ms}, StepCase{"asSlowAsThePause", 40ms},
                                           StepCase{"slowerThanThePause", 60ms}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_support
