// botsim's command line: help is an answer that describes every option; a
// wrong option is an error that says what is wrong and where help is. Each
// program is started with its argument vector, no shell between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/botsim_process.h"
#include "tests/support/skip.h"
#include "tests/support/usage_text.h"

namespace {

using sim_testing::runProgram;
using sim_testing::Streams;
using Arguments = std::vector<std::string>;

// name becomes the end of the test's name, so it must be unique within its instantiation and made
// of letters, digits and underscores.
struct CommandLine {
    const char* name;
    Arguments arguments;
};

class BotsimHelp : public ::testing::TestWithParam<CommandLine> {};

// Asks for standard output alone, so help printed to standard error would not count.
TEST_P(BotsimHelp, ExitsZeroDescribingEveryOption) {
    const auto [status, output] = runProgram(BOTSIM_PATH, GetParam().arguments, Streams::standardOutput);
    EXPECT_EQ(status, 0) << output;
    usage_text::expectHelpDescribesEveryOption(output, "botsim");
}

// In the last two cases help comes after another option, once even after an unknown one: asking
// for help wins over the error, and the status stays 0.
INSTANTIATE_TEST_SUITE_P(Options, BotsimHelp,
                         ::testing::Values(CommandLine{"help", {"--help"}}, CommandLine{"shortHelp", {"-h"}},
                                           CommandLine{"helpAmongOthers", {"--lockstep", "--help"}},
                                           CommandLine{"helpAfterAWrongOption", {"--bogus", "-h"}}),
                         [](const auto& info) { return info.param.name; });

// A fixture of its own, though it adds nothing, lets this test be instantiated with its own cases,
// here and again under the prefix Seed at the end.
class BotsimUsageError : public ::testing::TestWithParam<CommandLine> {};

TEST_P(BotsimUsageError, ExitsTwoSayingWhatIsWrongNotTheWholeHelp) {
    const auto [status, output] = runProgram(BOTSIM_PATH, GetParam().arguments, Streams::outputAndError);
    EXPECT_EQ(status, 2) << output;
    usage_text::expectUsageError(output, "botsim");
}

// 70000 lies above 65535, the highest port. A timeout or world limit without --until is refused
// even though its value is sound; the last case gives --until, so that "soon" is all that is wrong
// with it.
INSTANTIATE_TEST_SUITE_P(Options, BotsimUsageError,
                         ::testing::Values(CommandLine{"unknownOption", {"--bogus"}},
                                           CommandLine{"missingValue", {"--port"}},
                                           CommandLine{"portOutOfRange", {"--port", "70000"}},
                                           CommandLine{"refereeFromNotAnAddress", {"--referee-from", "nowhere"}},
                                           CommandLine{"timeoutWithoutUntil", {"--timeout", "5"}},
                                           CommandLine{"worldLimitWithoutUntil", {"--world-limit", "5"}},
                                           CommandLine{"worldLimitNotANumber",
                                                       {"--until", "bot 0 stopped on mark", "--world-limit", "soon"}}),
                         [](const auto& info) { return info.param.name; });

// The other programs answer the same way.
TEST(ExampleCommandLine, HelpExitsZeroDescribingEveryOption) {
    for (const Arguments& arguments : {Arguments{"--help"}, Arguments{"-h"}, Arguments{"--video", "--help"}}) {
        SCOPED_TRACE(arguments.front());
        const auto [status, output] = runProgram(BOT_EXAMPLE_PATH, arguments, Streams::standardOutput);
        EXPECT_EQ(status, 0) << output;
        usage_text::expectHelpDescribesEveryOption(output, "bot-example");
    }
}

// 0 and 65536 are the nearest values outside 1 to 65535, and "30x0" begins as a number but does
// not end as one. Port 0 is an error here, while botsim takes it.
TEST(ExampleCommandLine, ABadPortIsAUsageError) {
    for (const Arguments& arguments : {Arguments{"--port"}, Arguments{"--port", "0"}, Arguments{"--port", "65536"},
                                       Arguments{"--port", "30x0"}, Arguments{"--run", "--port", "-1"}}) {
        // The last argument names the case, since four of the five begin with --port.
        SCOPED_TRACE(arguments.back());
        const auto [status, output] = runProgram(BOT_EXAMPLE_PATH, arguments, Streams::outputAndError);
        EXPECT_EQ(status, 2) << output;
        usage_text::expectUsageError(output, "bot-example");
    }
}

// Started with no arguments it has no program to run, which counts as a usage error with status 2,
// not as a request for help.
TEST(PrivateLoopbackCommandLine, HelpExitsZeroAndNoProgramIsAUsageError) {
    SKIP_ON_WINDOWS("private-loopback makes a Linux network namespace; the Windows build has none");
    const auto help = runProgram(PRIVATE_LOOPBACK_PATH, {"--help"}, Streams::standardOutput);
    EXPECT_EQ(help.status, 0) << help.output;
    usage_text::expectHelpDescribesEveryOption(help.output, "private-loopback");
    const auto none = runProgram(PRIVATE_LOOPBACK_PATH, {}, Streams::outputAndError);
    EXPECT_EQ(none.status, 2) << none.output;
    usage_text::expectUsageError(none.output, "private-loopback");
}

// Runs the usage error test above on more cases; the prefix has to differ from Options.
// 18446744073709551616 is 2 to the power 64, one more than an unsigned 64-bit number holds, and
// "7x" is a number with text after it.
INSTANTIATE_TEST_SUITE_P(Seed, BotsimUsageError,
                         ::testing::Values(CommandLine{"seedMissing", {"--seed"}},
                                           CommandLine{"seedNegative", {"--seed", "-1"}},
                                           CommandLine{"seedNotANumber", {"--seed", "seven"}},
                                           CommandLine{"seedWithText", {"--seed", "7x"}},
                                           CommandLine{"seedBeyond64Bits", {"--seed", "18446744073709551616"}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
