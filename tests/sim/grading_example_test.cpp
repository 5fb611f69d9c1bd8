// A student's check in their own CI, played by the unchanged example
// controller: botsim grades the run with "bot 0 stopped on mark". On the
// default scenario the example stops bot 0 on the red mark and botsim exits
// 0; on a scenario without a mark the example never stops, and botsim exits
// 1 after its timeout. The example looks for its server on port 3000: the
// test runs in a network of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "botlink/botlink.h"
#include "example/my_bot_library.h"
#include "tests/support/botsim_process.h"

namespace {

using namespace sim_testing;

struct GradedScenario {
    const char* name;
    std::vector<std::string> scenario;  // botsim's arguments for it
    const char* timeout;                // seconds
    int status;
    const char* summary;  // the start of the summary line
};

class ExampleGraded : public ::testing::TestWithParam<GradedScenario> {};

TEST_P(ExampleGraded, BotsimExitsWithTheGrade) {
    setenv("BOTLINK_WINDOW", "headless", 1);
    std::vector<std::string>
        arguments{"--port", "3000", "--lockstep", "--until", "bot 0 stopped on mark", "--timeout", GetParam().timeout};
    arguments.insert(arguments.end(), GetParam().scenario.begin(), GetParam().scenario.end());
    BotsimProcess botsim(arguments);
    {
        MyBotLibrary controller(nullptr, 1);
        controller.AddButton("Verbinden", 0);
        controller.AddButton("fahren...", 1);
        controller.AddButton("Beenden", 2);
        controller.OnCommand(0);  // "Verbinden"
        ASSERT_TRUE(botsim.waitForLine(std::regex(R"(client 1 logged in)"))) << botsim.output();
        controller.OnCommand(1);  // "fahren..."
        const auto status = botsim.waitForExit(std::chrono::seconds(240));
        ASSERT_TRUE(status) << botsim.output();
        EXPECT_EQ(*status, GetParam().status) << botsim.output();
    }
    CloseConnection();
    const auto summary = botsim.waitForLine(std::regex(
        std::string("(") + GetParam().summary +
        R"() "bot 0 stopped on mark" after (\d+) cycles and [0-9.]+ s of world time; path length: bot 0 (\d+) mm$)"));
    ASSERT_TRUE(summary) << botsim.output();
    EXPECT_GT(std::stoi((*summary)[2]), 500);   // cycles
    EXPECT_GT(std::stoi((*summary)[3]), 1000);  // mm along the track
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ExampleGraded,
    ::testing::Values(GradedScenario{"defaultScenario", {}, "200", 0, "held:"},
                      GradedScenario{"withoutAMark", {"--scenario", NO_MARK_SCENARIO}, "12", 1, "not held:"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
