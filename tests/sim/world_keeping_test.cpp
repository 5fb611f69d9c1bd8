// What becomes of the world when clients leave, and of a bot that stops
// because its driver gave it back or left: its stop line counts the cycles
// of the client that drove it; the world starts afresh when the last client
// has left, unless --keep-world; --listen picks the address.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "net/socket.h"

#include "tests/support/botsim_process.h"
#include "tests/support/raw_client.h"

namespace {

using namespace sim_testing;

// Both drivers make 50 exchanges with drive byte 0x09. Giving the bot back takes one exchange
// more, which is why the released row expects 50 and the disconnected row 49.
struct DriverEnd {
    const char* name;
    bool release;  // else the driver disconnects
    int cycles;    // in the stop line
};

class StopLine : public ::testing::TestWithParam<DriverEnd> {};

TEST_P(StopLine, CountsTheCyclesOfTheDriverThatEnded) {
    BotsimProcess botsim;
    RawClient driver(botsim.port());  // the first client: it sets the pace
    ASSERT_TRUE(driver.logIn("Driver", "1"));
    RawClient other(botsim.port());  // keeps the world from starting afresh
    ASSERT_TRUE(other.logIn("Other", "2"));
    ASSERT_EQ(driver.exchange({0x09}, wire::kRequestBotBase)->status(), wire::status::kBotGranted);
    for (int cycle = 1; cycle < 50; ++cycle) ASSERT_TRUE(driver.exchange({0x09}));
    if (GetParam().release)
        ASSERT_EQ(driver.exchange({0x09}, wire::kReleaseBotBase)->status(), wire::status::kBotReleased);
    else driver.close();

    const auto stopped = botsim.waitForLine(std::regex(R"(bot 0 stopped at .* after (\d+) cycles)"));
    ASSERT_TRUE(stopped) << botsim.output();
    EXPECT_EQ(std::stoi((*stopped)[1]), GetParam().cycles) << (*stopped)[0];
}

// The last argument names each case after its row; GoogleTest wants these names unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ends, StopLine,
                         ::testing::Values(DriverEnd{"released", true, 50}, DriverEnd{"disconnected", false, 49}),
                         [](const auto& info) { return info.param.name; });

// With None the mover is itself the last client to leave, with LeavesAfter the other one is, and
// with Stays a client is still connected when the next one arrives.
enum class Other { None, LeavesAfter, Stays };  // another client beside the one that moves bot 0

struct Leaving {
    const char* name;
    std::vector<std::string> arguments;
    Other other;
    std::int32_t xSeenAfter;  // bot 0's x seen by the next client: 400 at the start, 500 where it was left
};

class WorldAfterLeaving : public ::testing::TestWithParam<Leaving> {};

TEST_P(WorldAfterLeaving, StartsAfreshOnlyWhenTheLastClientHasLeft) {
    BotsimProcess botsim(GetParam().arguments);
    // Declared outside the block so that this connection can outlive the mover's, which ends at
    // the closing brace.
    std::optional<RawClient> other;
    {
        RawClient mover(botsim.port());  // the first client: it sets the pace
        ASSERT_TRUE(mover.logIn("Mover", "1"));
        if (GetParam().other != Other::None) {
            other.emplace(botsim.port());
            ASSERT_TRUE(other->logIn("Other", "2"));
        }
        // Each cycle at 0x09 moves bot 0 by 2 mm: the first reply already shows 402, and 49 cycles
        // later it stands at 400 + 50 * 2 = 500.
        ASSERT_EQ(mover.exchange({0x09}, wire::kRequestBotBase)->x(0), 402);
        for (int cycle = 1; cycle < 50; ++cycle) ASSERT_TRUE(mover.exchange({0x09}));
    }
    // The mover must be out before the other client leaves, or the order of leaving that the case
    // is about would be left to chance.
    ASSERT_TRUE(botsim.waitForLine(std::regex(R"(client \d+ out)")));
    if (GetParam().other == Other::LeavesAfter) other.reset();
    // An expected 400 also stands for an expected fresh start. It is awaited before the next
    // client connects, which could otherwise join while the old world is still there.
    if (GetParam().xSeenAfter == 400) {
        ASSERT_TRUE(botsim.waitForLine(std::regex("the world is back at its start")));
    }

    RawClient next(botsim.port());
    ASSERT_TRUE(next.logIn("Next", "3"));
    EXPECT_EQ(next.exchange()->x(0), GetParam().xSeenAfter) << botsim.output();
    // Looked up in every case, so a fresh start that was not due fails the test as much as a
    // missing one.
    const bool reset = botsim.output().find("the world is back at its start") != std::string::npos;
    EXPECT_EQ(reset, GetParam().xSeenAfter == 400) << botsim.output();
}

INSTANTIATE_TEST_SUITE_P(
    Options, WorldAfterLeaving,
    ::testing::Values(Leaving{"lastLeaves", {"--port", "0", "--lockstep"}, Other::None, 400},
                      Leaving{"lastLeavesAfterAnother", {"--port", "0", "--lockstep"}, Other::LeavesAfter, 400},
                      Leaving{"oneStays", {"--port", "0", "--lockstep"}, Other::Stays, 500},
                      Leaving{"keepWorld", {"--port", "0", "--lockstep", "--keep-world"}, Other::None, 500}),
    [](const auto& info) { return info.param.name; });

struct Address {
    const char* name;
    const char* address;
    bool warned;
};

// The cases run as the suite Addresses/ListenAddress, so the plain TESTs below can use the name
// ListenAddress beside this fixture.
class ListenAddress : public ::testing::TestWithParam<Address> {};

TEST_P(ListenAddress, ServesLoopbackClientsAndWarnsWhenOthersCanConnect) {
    BotsimProcess botsim({"--port", "0", "--lockstep", "--listen", GetParam().address});
    RawClient client(botsim.port());
    ASSERT_TRUE(client.logIn("Near", "1"));
    ASSERT_TRUE(client.exchange());
    EXPECT_NE(botsim.output().find(std::string("listening on ") + GetParam().address + ":"), std::string::npos)
        << botsim.output();
    const bool warned = botsim.output().find("not a loopback address") != std::string::npos;
    EXPECT_EQ(warned, GetParam().warned) << botsim.output();
}

INSTANTIATE_TEST_SUITE_P(Addresses, ListenAddress,
                         ::testing::Values(Address{"loopback", "127.0.0.1", false},
                                           Address{"everyInterface", "0.0.0.0", true}),
                         [](const auto& info) { return info.param.name; });

// On every interface, botsim lists the addresses to type; each one reaches it.
TEST(ListenAddress, EveryInterfaceListsTheAddressesThatReachIt) {
    BotsimProcess botsim({"--port", "0", "--lockstep", "--listen", "0.0.0.0"});
    // The loop below looks only at lines that have already arrived, so the test first waits for
    // this one and relies on the addresses being printed before it.
    ASSERT_TRUE(botsim.waitForLine(std::regex("room for \\d+ clients"))) << botsim.output();
    const std::regex listed("  students connect to (\\d+\\.\\d+\\.\\d+\\.\\d+):(\\d+)$");
    std::vector<std::string> addresses;
    for (const std::string& line : botsim.lines()) {
        std::smatch match;
        if (!std::regex_search(line, match, listed)) continue;
        // Port 0 lets the system choose, so the listed port has to be the one really in use, not
        // the one asked for.
        EXPECT_EQ(match[2], std::to_string(botsim.port())) << line;
        addresses.push_back(match[1]);
    }
    ASSERT_FALSE(addresses.empty()) << botsim.output();
    for (const std::string& address : addresses) {
        std::uint32_t host = 0;
        ASSERT_TRUE(net::parseDottedIPv4(address.c_str(), host)) << address;
        const net::socket_t socket = net::openStream();
        // EXPECT, not ASSERT: after a failure the socket is still closed and the remaining
        // addresses are still tried.
        EXPECT_TRUE(net::connectWithin(socket, host, botsim.port(), std::chrono::seconds(5)))
            << address << ": " << net::lastFailure();
        net::closeSocket(socket);
    }
}

TEST(ListenAddress, NotAnAddressStopsBotsimWithTheReason) {
    const auto [status, output] =
        runProgram(BOTSIM_PATH, {"--port", "0", "--listen", "localhost.invalid"}, Streams::outputAndError);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("localhost.invalid:0: not an IPv4 address"), std::string::npos) << output;
}

}  // namespace
