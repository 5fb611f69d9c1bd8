// botsim's command line: help is an answer that describes every option; a
// wrong option is an error that says what is wrong and where help is.
#include <gtest/gtest.h>

#include "tests/support/botsim_process.h"
#include "tests/support/usage_text.h"

namespace {

struct CommandLine {
    const char* name;
    const char* arguments;
};

class BotsimHelp : public ::testing::TestWithParam<CommandLine> {};

TEST_P(BotsimHelp, ExitsZeroDescribingEveryOption) {
    const auto [status, output] = sim_testing::runShell(std::string("'" BOTSIM_PATH "' ") + GetParam().arguments);
    EXPECT_EQ(status, 0) << output;
    usage_text::expectHelpDescribesEveryOption(output, "botsim");
}

INSTANTIATE_TEST_SUITE_P(Options, BotsimHelp,
                         ::testing::Values(CommandLine{"help", "--help"}, CommandLine{"shortHelp", "-h"},
                                           CommandLine{"helpAmongOthers", "--lockstep --help"},
                                           CommandLine{"helpAfterAWrongOption", "--bogus -h"}),
                         [](const auto& info) { return info.param.name; });

class BotsimUsageError : public ::testing::TestWithParam<CommandLine> {};

TEST_P(BotsimUsageError, ExitsTwoSayingWhatIsWrongNotTheWholeHelp) {
    const auto [status, output] =
        sim_testing::runShell(std::string("'" BOTSIM_PATH "' ") + GetParam().arguments + " 2>&1");
    EXPECT_EQ(status, 2) << output;
    usage_text::expectUsageError(output, "botsim");
}

INSTANTIATE_TEST_SUITE_P(
    Options, BotsimUsageError,
    ::testing::Values(CommandLine{"unknownOption", "--bogus"}, CommandLine{"missingValue", "--port"},
                      CommandLine{"portOutOfRange", "--port 70000"},
                      CommandLine{"refereeFromNotAnAddress", "--referee-from nowhere"},
                      CommandLine{"timeoutWithoutUntil", "--timeout 5"},
                      CommandLine{"worldLimitWithoutUntil", "--world-limit 5"},
                      CommandLine{"worldLimitNotANumber", "--until 'bot 0 stopped on mark' --world-limit soon"}),
    [](const auto& info) { return info.param.name; });

// The other programs answer the same way.
TEST(ExampleCommandLine, HelpExitsZeroDescribingEveryOption) {
    for (const char* arguments : {"--help", "-h", "--video --help"}) {
        SCOPED_TRACE(arguments);
        const auto [status, output] = sim_testing::runShell(std::string("'" BOT_EXAMPLE_PATH "' ") + arguments);
        EXPECT_EQ(status, 0) << output;
        usage_text::expectHelpDescribesEveryOption(output, "bot-example");
    }
}

TEST(ExampleCommandLine, ABadPortIsAUsageError) {
    for (const char* arguments : {"--port", "--port 0", "--port 65536", "--port 30x0", "--run --port -1"}) {
        SCOPED_TRACE(arguments);
        const auto [status, output] =
            sim_testing::runShell(std::string("'" BOT_EXAMPLE_PATH "' ") + arguments + " 2>&1");
        EXPECT_EQ(status, 2) << output;
        usage_text::expectUsageError(output, "bot-example");
    }
}

TEST(PrivateLoopbackCommandLine, HelpExitsZeroAndNoProgramIsAUsageError) {
    const auto help = sim_testing::runShell("'" PRIVATE_LOOPBACK_PATH "' --help");
    EXPECT_EQ(help.status, 0) << help.output;
    usage_text::expectHelpDescribesEveryOption(help.output, "private-loopback");
    const auto none = sim_testing::runShell("'" PRIVATE_LOOPBACK_PATH "' 2>&1");
    EXPECT_EQ(none.status, 2) << none.output;
    usage_text::expectUsageError(none.output, "private-loopback");
}

}  // namespace

namespace {

INSTANTIATE_TEST_SUITE_P(Seed, BotsimUsageError,
                         ::testing::Values(CommandLine{"seedMissing", "--seed"},
                                           CommandLine{"seedNegative", "--seed -1"},
                                           CommandLine{"seedNotANumber", "--seed seven"},
                                           CommandLine{"seedWithText", "--seed 7x"},
                                           CommandLine{"seedBeyond64Bits", "--seed 18446744073709551616"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
