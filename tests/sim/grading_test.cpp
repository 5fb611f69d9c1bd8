// Grading a run: the conditions botsim understands, when they hold, the
// path it counts, and botsim's exit status and summary line at the end.
#include <gtest/gtest.h>

#include <regex>

#include "sim/game/grading.h"
#include "tests/support/botsim_process.h"
#include "tests/support/control_client.h"
#include "tests/support/raw_client.h"
#include "tests/support/usage_text.h"

namespace {

using namespace sim_testing;

// Follows a condition from its text to a grade, first inside the test and then through the botsim
// program. Inside, parseCondition turns the text into a condition, a Grading is built from it and
// a World, and observe() must follow each step so that the driven path and the moment the
// condition holds are not missed; held() and summary() then give the result. The GradedRun tests
// start botsim with the same texts and check its exit status and output, and GradingOptions checks
// the command lines it refuses.
struct Written {
    const char* name;
    const char* text;
    const char* error;  // empty: understood
};

class ConditionText : public ::testing::TestWithParam<Written> {};

TEST_P(ConditionText, IsUnderstoodOrSaysWhatIsWrong) {
    const Written& written = GetParam();
    if (*written.error == '\0') {
        EXPECT_NO_THROW(parseCondition(written.text));
        return;
    }
    try {
        parseCondition(written.text);
        // Reached only if parsing returned. ADD_FAILURE records the failure without throwing, so
        // the handler below does not see it; an exception of another type would escape and fail
        // the test as well.
        ADD_FAILURE() << "understood: " << written.text;
    } catch (const std::invalid_argument& error) {
        // Searches for a part of the message, so a table entry needs to hold only the words that
        // matter for its case.
        EXPECT_NE(std::string(error.what()).find(written.error), std::string::npos) << error.what();
    }
}

// Corners may come in either order, but a number has to use up its whole word and be finite: "10x"
// and "5e" begin like numbers and are refused, and 1e400 is larger than a double can hold. A bot
// is a single digit, so "01" is refused although its value would be in range.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConditionText,
    ::testing::Values(
        Written{"stoppedOnMark", "bot 0 stopped on mark", ""}, Written{"inBox", "bot 7 in box 0 0 500.5 2000", ""},
        Written{"inBoxCornersSwapped", "bot 2 in box 500 500 0 0", ""},
        Written{"botOutOfRange", "bot 8 stopped on mark", "the bot must be 0 to 7, not \"8\""},
        Written{"botNotANumber", "bot x in box 0 0 1 1", "the bot must be 0 to 7"},
        Written{"cornerNotANumber", "bot 1 in box 0 0 1 far", "Y1 must be a number, not \"far\""},
        Written{"cornerWithLettersAfter", "bot 0 in box 10x 0 500 500", "X0 must be a number, not \"10x\""},
        Written{"cornerWithTwoPoints", "bot 0 in box 0 10.5.5 500 500", "Y0 must be a number, not \"10.5.5\""},
        Written{"cornerWithAnEmptyExponent", "bot 0 in box 0 0 5e 500", "X1 must be a number, not \"5e\""},
        Written{"cornerWithACommaPoint", "bot 0 in box 0 0 500 1,5", "Y1 must be a number, not \"1,5\""},
        Written{"cornerBeyondADouble", "bot 0 in box 1e400 0 500 500", "X0 must be a number, not \"1e400\""},
        Written{"cornerNotFinite", "bot 0 in box 0 inf 500 500", "Y0 must be a number, not \"inf\""},
        Written{"cornerNotANumberAtAll", "bot 0 in box 0 0 nan 500", "X1 must be a number, not \"nan\""},
        Written{"botWithLettersAfter", "bot 0x stopped on mark", "the bot must be 0 to 7, not \"0x\""},
        Written{"botWithALeadingZero", "bot 01 stopped on mark", "the bot must be 0 to 7, not \"01\""},
        Written{"boxTooFewCorners", "bot 1 in box 0 0 1", "expected \"bot N stopped on mark\""},
        Written{"unknownCondition", "bot 1 flies", "expected \"bot N stopped on mark\""},
        Written{"empty", "", "expected \"bot N stopped on mark\""}),
    [](const auto& info) { return info.param.name; });

// Bot 0 starts on the track; with a mark longer than the track, on the mark.
World worldOnTheMark() {
    Scenario scenario;
    scenario.arena.markLength = 10000.0;
    return World(scenario);
}

// Observes after each single step rather than once at the end, because the path is added up from
// one observation to the next. The drive byte stays in force until it is set again.
void drive(World& world, Grading& grading, std::uint8_t driveByte, int steps) {
    world.setDriveByte(0, driveByte);
    for (int i = 0; i < steps; ++i) {
        world.step();
        grading.observe(world);
    }
}

TEST(Grading, StoppedOnMarkNeedsABotThatWasDrivenAndStoppedOnTheMark) {
    World world = worldOnTheMark();
    Grading grading(parseCondition("bot 0 stopped on mark"), world);
    // Standing still on the mark is not enough: a bot that was never driven must not pass just
    // because it starts there.
    drive(world, grading, 0x00, 10);
    EXPECT_FALSE(grading.held()) << "never driven";
    drive(world, grading, 0x09, 10);
    EXPECT_FALSE(grading.held()) << "still moving";
    // One step with the drive byte at zero is enough to count as stopped.
    drive(world, grading, 0x00, 1);
    EXPECT_TRUE(grading.held());

    World plain;  // the default mark lies at the end of the track, far from bot 0
    // The same driving away from the mark: driven and stopped both apply, so only the place keeps
    // the condition from holding.
    Grading off(parseCondition("bot 0 stopped on mark"), plain);
    drive(plain, off, 0x09, 10);
    drive(plain, off, 0x00, 1);
    EXPECT_FALSE(off.held());
}

TEST(Grading, InBoxHoldsOnceTheBotIsInsideAndCountsThePathOfDrivenBots) {
    World world;
    // The corners are given right to left, so the box spans x from 430 to 1000. After 14 steps the
    // bot is at 400 + 28 = 428, just outside; the 15th brings it to 430, and the edge counts as
    // inside.
    Grading grading(parseCondition("bot 0 in box 1000 0 430 2000"), world);
    drive(world, grading, 0x09, 14);  // 2 mm a step from x = 400
    EXPECT_FALSE(grading.held());
    drive(world, grading, 0x09, 1);
    EXPECT_TRUE(grading.held());
    // The way back leads to x = 420, outside the box again, yet the summary still says "held":
    // once met, the condition stays met. The path is 30 mm out plus 10 mm back, 40 mm in all.
    drive(world, grading, 0x49, 5);  // and back: the path grows
    // The cycles are whatever the caller passes in, here 17, while the time comes from the world:
    // 20 steps of 0.01 s.
    EXPECT_EQ(
        grading.summary(17),
        "held: \"bot 0 in box 1000 0 430 2000\" after 17 cycles and 0.20 s of world time; path length: bot 0 40 mm");

    // The fresh world has the bot at x = 400 instead of 420; counted as movement, that would make
    // the path 60 mm.
    World fresh;  // the world starts afresh: no jump back counts as a path
    grading.observe(fresh);
    EXPECT_NE(grading.summary(17).find("bot 0 40 mm"), std::string::npos) << grading.summary(17);
}

TEST(Grading, InBoxNeedsABotThatWasDriven) {
    World world;  // bot 0 starts at (400, 400), inside the box
    Grading grading(parseCondition("bot 0 in box 0 0 3000 2000"), world);
    drive(world, grading, 0x00, 10);
    EXPECT_FALSE(grading.held()) << "never driven";
    // The remark about the missing driver appears only while the condition's bot has not been
    // driven; after the single driven step below it is gone.
    EXPECT_NE(grading.summary(0).find("; no client drove bot 0"), std::string::npos) << grading.summary(0);
    drive(world, grading, 0x09, 1);
    EXPECT_TRUE(grading.held());
    EXPECT_EQ(grading.summary(1).find("no client drove"), std::string::npos) << grading.summary(1);
}

TEST(Grading, SummaryWithoutADrivenBotSaysSo) {
    const World world;
    Grading grading(parseCondition("bot 3 stopped on mark"), world);
    // The world is observed without a step, so the time is zero. The summary makes two separate
    // statements: no bot at all has a path, and the bot named in the condition was not driven.
    grading.observe(world);
    EXPECT_EQ(grading.summary(0), "not held: \"bot 3 stopped on mark\" after 0 cycles and 0.00 s of world time; "
                                  "path length: no bot driven; no client drove bot 3");
}

// botsim itself: exit 0 once the condition holds, its clients told with
// status 1; exit 1 after the timeout; a summary line either way. The cycles
// count the exchange that brought the status 1.
TEST(GradedRun, EndsWithStatusZeroWhenTheConditionHolds) {
    BotsimProcess botsim({"--port", "0", "--lockstep", "--until", "bot 0 in box 450 0 3000 2000", "--timeout", "120"});
    RawClient client(botsim.port());
    ASSERT_TRUE(client.logIn("Graded", "1"));
    // The first exchange both asks for bot 0 and drives it, so it already moves the bot by 2 mm.
    std::optional<RawReply> reply = client.exchange({0x09}, wire::kRequestBotBase);
    // Goes on until the status 1 arrives or the connection gives no reply; the bound of 100 ends
    // the loop if the condition is never met.
    for (int cycle = 1; reply && reply->status() != wire::status::kShutdown && cycle < 100; ++cycle)
        reply = client.exchange({0x09});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), wire::status::kShutdown);
    // From x = 400 at 2 mm a step the bot reaches the edge of the box after 25 steps. The 26th
    // exchange brings the status 1 without another step, hence 26 cycles but 0.25 s and 50 mm in
    // the summary.
    EXPECT_EQ(reply->x(0), 450);
    EXPECT_EQ(botsim.waitForExit(), 0) << botsim.output();
    EXPECT_TRUE(botsim.waitForLine(std::regex(
        R"(held: "bot 0 in box 450 0 3000 2000" after 26 cycles and 0\.25 s of world time; path length: bot 0 50 mm$)")))
        << botsim.output();
}

TEST(GradedRun, EndsWithStatusOneAfterTheTimeout) {
    // The box lies out of the bot's reach. The single exchange makes one step, and in lock-step
    // the world then stands still at 0.01 s, so the 0.5 s of the timeout cannot be world time.
    BotsimProcess botsim({"--port", "0", "--lockstep", "--until", "bot 0 in box 0 0 10 10", "--timeout", "0.5"});
    RawClient client(botsim.port());
    ASSERT_TRUE(client.logIn("Graded", "1"));
    ASSERT_TRUE(client.exchange({0x09}, wire::kRequestBotBase));
    EXPECT_EQ(botsim.waitForExit(), 1) << botsim.output();
    EXPECT_TRUE(botsim.waitForLine(std::regex("time is up"))) << botsim.output();
    EXPECT_TRUE(botsim.waitForLine(std::regex(
        R"(not held: "bot 0 in box 0 0 10 10" after 1 cycles and 0\.01 s of world time; path length: bot 0 2 mm$)")))
        << botsim.output();
}

// The world moves (the control channel steps it, places bot 0 in the box)
// but no client drives bot 0: the run goes on until its time is up, and fails.
TEST(GradedRun, WithoutAClientThatDroveTheBotEndsWithStatusOneAndSaysWhy) {
    BotsimProcess botsim(
        {"--port", "0", "--lockstep", "--control", "0", "--until", "bot 0 in box 0 0 3000 2000", "--timeout", "3"});
    Control control(controlPortOf(botsim));
    // With no client holding a bot, these ten steps are the only ones, which gives the 0.10 s in
    // the summary.
    control.expectOk({{"cmd", "step"}, {"count", 10}});
    control.expectOk({{"cmd", "place_bot"}, {"bot", 0}, {"x", 1500}, {"y", 1000}});
    // An answer at all shows that botsim is still running after the bot was put inside the box,
    // and the count of 10 shows that placing a bot makes no step.
    EXPECT_EQ(control.ask({{"cmd", "state"}})["steps"], 10) << "botsim ended: " << botsim.output();
    EXPECT_EQ(botsim.waitForExit(), 1) << botsim.output();
    EXPECT_TRUE(botsim.waitForLine(std::regex("time is up"))) << botsim.output();
    // Being placed does not count as being driven: the bot was moved by the control channel, yet
    // no path is reported.
    EXPECT_TRUE(botsim.waitForLine(std::regex(
        R"(not held: "bot 0 in box 0 0 3000 2000" after 0 cycles and 0\.10 s of world time; path length: no bot driven; no client drove bot 0$)")))
        << botsim.output();
}

struct BadCommandLine {
    const char* name;
    std::vector<std::string> arguments;  // after --port 0
    const char* message;
};

class GradingOptions : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(GradingOptions, AreRefusedWithTheReason) {
    std::vector<std::string> arguments{"--port", "0"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const auto [status, output] = runProgram(BOTSIM_PATH, arguments, Streams::outputAndError);
    // Status 2 keeps a refused command line apart from the 0 and 1 of a graded run, so a typing
    // mistake is not taken for a failed grade.
    EXPECT_EQ(status, 2) << output;
    usage_text::expectUsageError(output, "botsim");
    // The reason has to come first in the output, ahead of the usage text.
    EXPECT_EQ(output.rfind(GetParam().message, 0), 0u) << output;
}

// A timeout of zero is refused with the same message as one that is not a number, and a valid
// timeout is still refused when there is no condition for it to limit.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, GradingOptions,
    ::testing::Values(
        BadCommandLine{"badCondition", {"--until", "bot 9 stopped on mark"}, "botsim: --until: the bot must be 0 to 7"},
        BadCommandLine{"cornerWithLettersAfter",
                       {"--until", "bot 0 in box 10x 0 500 500", "--timeout", "1"},
                       "botsim: --until: X0 must be a number, not \"10x\""},
        BadCommandLine{"timeoutAlone", {"--timeout", "5"}, "botsim: --timeout: only with --until"},
        BadCommandLine{"timeoutNotANumber",
                       {"--until", "bot 0 stopped on mark", "--timeout", "soon"},
                       "botsim: --timeout: seconds"},
        BadCommandLine{"timeoutZero",
                       {"--until", "bot 0 stopped on mark", "--timeout", "0"},
                       "botsim: --timeout: seconds"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
