// botsim's console never holds up or ends serving: a console that nobody
// reads, one whose reader has gone, and a client that makes botsim log the
// same line as fast as it can.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <thread>

#include "tests/support/botsim_on_pipe.h"
#include "tests/support/botsim_process.h"
#include "tests/support/raw_client.h"
#include "tests/support/skip.h"
#include "tests/support/wait_until.h"

namespace {

using namespace sim_testing;

// Two unknown request codes taken in turn: each reply is logged, and no
// line repeats the one before it.
constexpr std::uint8_t kUnknownCodes[] = {0x12, 0x13};
constexpr int kLoggedExchanges = 10000;  // about 470 KB of log: more than a pipe and the log's buffer hold

// Every exchange answered, each with status 8; the count answered.
int exchangeLoggingEach(RawClient& client, int exchanges) {
    for (int i = 0; i < exchanges; ++i) {
        const auto reply = client.exchange({}, kUnknownCodes[i % 2]);
        if (!reply || reply->status() != wire::status::kUnknownRequest) return i;
    }
    return exchanges;
}

// Sums the numbers that match pattern's first group in lines.
std::uint64_t sumOf(const std::vector<std::string>& lines, const std::regex& pattern) {
    std::uint64_t sum = 0;
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_search(line, match, pattern)) sum += std::stoull(match[1]);
    }
    return sum;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::regex& pattern) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::regex_search(line, pattern);
    }));
}

// Shuts botsim down with the client still there: once botsim has taken
// the signal, the client's next command gets status 1; botsim exits 0.
void expectOrderlyShutdown(BotsimOnPipe& botsim, RawClient& client) {
    botsim.signal(SIGTERM);
    std::optional<RawReply> reply;
    const auto answered = [&] { return !(reply = client.exchange()) || reply->status() != wire::status::kNone; };
    testing_support::waitUntil(answered, 10s, "a reply that is not an ordinary cycle's");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), wire::status::kShutdown);
    EXPECT_EQ(botsim.waitForExit(10s), 0);
}

TEST(ConsoleTest, AConsoleThatNobodyReadsHoldsUpNoReplyAndDroppedLinesAreCounted) {
    BotsimOnPipe botsim({"--port", "0"});
    RawClient client(botsim.port(), 5s);
    ASSERT_TRUE(client.logIn("Chatty", "1"));
    ASSERT_EQ(exchangeLoggingEach(client, kLoggedExchanges), kLoggedExchanges);

    // Once the console is read again, every line is there or counted as
    // dropped; the lines that come after the drop are written again.
    ASSERT_TRUE(botsim.readUntil(std::regex(R"(lines dropped)"), 20s));
    client.close();
    ASSERT_TRUE(botsim.readUntil(std::regex(R"(client 1 out)"), 20s));
    const std::size_t written = countOf(botsim.lines(), std::regex(R"(client 1 sent unknown request 0x1[23]$)"));
    const std::uint64_t dropped = sumOf(botsim.lines(), std::regex(R"(\.\.\. (\d+) lines dropped)"));
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(written + dropped, static_cast<std::uint64_t>(kLoggedExchanges));
}

struct StuckConsole {
    std::string name;
    bool readerGone;  // closed, else left unread
};
void PrintTo(const StuckConsole& console, std::ostream* out) { *out << console.name; }

class StuckConsoleTest : public ::testing::TestWithParam<StuckConsole> {};

TEST_P(StuckConsoleTest, BotsimServesOnAndShutsDownInOrder) {
    SKIP_UNDER_WINE(testing_support::kWineSignals);
    BotsimOnPipe botsim({"--port", "0"});
    if (GetParam().readerGone) botsim.closeConsole();
    RawClient client(botsim.port(), 5s);
    ASSERT_TRUE(client.logIn("Chatty", "1"));
    ASSERT_EQ(exchangeLoggingEach(client, kLoggedExchanges), kLoggedExchanges);
    expectOrderlyShutdown(botsim, client);
}

INSTANTIATE_TEST_SUITE_P(Consoles, StuckConsoleTest,
                         ::testing::Values(StuckConsole{"NobodyReadsIt", false},
                                           StuckConsole{"ItsReaderHasGone", true}),
                         [](const auto& info) { return info.param.name; });

TEST(ConsoleTest, ALineRepeatedIsWrittenOnceAndCounted) {
    constexpr int kRepeats = 3000;
    BotsimProcess botsim({"--port", "0"});
    RawClient client(botsim.port());
    ASSERT_TRUE(client.logIn("Repeater", "1"));
    for (int i = 0; i < kRepeats; ++i) ASSERT_EQ(client.exchange({}, 0xFF)->status(), wire::status::kUnknownRequest);
    client.close();
    ASSERT_TRUE(botsim.waitForLine(std::regex(R"(client 1 out)")));

    const std::vector<std::string> lines = botsim.lines();
    const std::size_t written = countOf(lines, std::regex(R"(client 1 sent unknown request 0xFF$)"));
    const std::size_t notes = countOf(lines, std::regex(R"(\.\.\. repeated \d+ times?$)"));
    EXPECT_EQ(written, 1u);
    EXPECT_LT(notes, 100u);  // at least once a second while it lasts, not once a line
    EXPECT_EQ(written + sumOf(lines, std::regex(R"(\.\.\. repeated (\d+) times?$)")),
              static_cast<std::uint64_t>(kRepeats));
}

// A team name in UTF-8 is logged as it is; one in another code page shows
// its bytes, never as a question mark that hides which they were.
TEST(ConsoleTest, TeamNamesShowUtf8AsItIsAndOtherBytesEscaped) {
    BotsimProcess botsim({"--port", "0"});
    RawClient utf8(botsim.port());
    ASSERT_TRUE(utf8.logIn("\xC3\x91"
                           "and\xC3\xBA",
                           "1"));  // Ñandú
    RawClient windows1252(botsim.port());
    ASSERT_TRUE(windows1252.logIn("M\xFCller\x07", "2"));
    ASSERT_TRUE(botsim.waitForLine(std::regex("client 2 logged in"))) << botsim.output();
    const std::string output = botsim.output();
    EXPECT_NE(output.find("client 1 logged in: team \"\xC3\x91"
                          "and\xC3\xBA\", student \"1\""),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("client 2 logged in: team \"M\\xFCller\\x07\", student \"2\""), std::string::npos) << output;
}

}  // namespace
