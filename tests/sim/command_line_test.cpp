// botsim's command line: help is an answer, not an error; a wrong option is.
#include <gtest/gtest.h>

#include "tests/support/botsim_process.h"

namespace {

struct CommandLine {
    const char* name;
    const char* arguments;
    int status;
};

class BotsimCommandLine : public ::testing::TestWithParam<CommandLine> {};

TEST_P(BotsimCommandLine, PrintsTheUsageWithItsStatus) {
    const auto [status, output] =
        sim_testing::runShell(std::string("'" BOTSIM_PATH "' ") + GetParam().arguments + " 2>&1");
    EXPECT_EQ(status, GetParam().status) << output;
    EXPECT_EQ(output.rfind("usage: botsim", 0), 0u) << output;
}

INSTANTIATE_TEST_SUITE_P(Options, BotsimCommandLine,
                         ::testing::Values(CommandLine{"help", "--help", 0}, CommandLine{"shortHelp", "-h", 0},
                                           CommandLine{"unknownOption", "--bogus", 2},
                                           CommandLine{"portOutOfRange", "--port 70000", 2},
                                           CommandLine{"refereeFromNotAnAddress", "--referee-from nowhere", 2},
                                           CommandLine{"helpAmongOthers", "--lockstep --help", 0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
