// Who may be referee: the address a connection comes from decides, by
// default only the machine itself; a referee login from elsewhere is served
// as an ordinary client, so its drive bytes move nothing.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "sim/game/referee_rule.h"
#include "tests/support/botsim_process.h"
#include "tests/support/raw_client.h"

namespace {

using namespace sim_testing;

// One row of the address table. The name ends up in the test's name, so it has to be unique and
// made of letters, digits and underscores.
struct RuleCase {
    const char* name;
    std::optional<std::string> refereeFrom;  // the --referee-from value; nothing: the default
    std::string peer;
    bool allowed;
};

class RefereeRuleCases : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RefereeRuleCases, DecideByThePeersAddress) {
    const RuleCase& rule = GetParam();
    // An absent option takes the default constructor instead of from(), so the built-in rule
    // itself is tested and not a text that spells it.
    const RefereeRule decides = rule.refereeFrom ? RefereeRule::from(*rule.refereeFrom) : RefereeRule();
    EXPECT_EQ(decides.allows(rule.peer), rule.allowed) << decides.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, RefereeRuleCases,
    ::testing::Values(RuleCase{"loopbackByDefault", {}, "127.0.0.1:40000", true},
                      RuleCase{"anyLoopbackByDefault", {}, "127.5.6.7:40000", true},
                      RuleCase{"withoutPort", {}, "127.0.0.1", true},
                      RuleCase{"classNetworkByDefault", {}, "192.168.1.20:40000", false},
                      RuleCase{"privateNetworkByDefault", {}, "10.0.0.5:40000", false},
                      RuleCase{"lookalikeByDefault", {}, "128.0.0.1:40000", false},
                      RuleCase{"notAnAddress", {}, "localhost:40000", false}, RuleCase{"nothing", {}, "", false},
                      RuleCase{"theOneAddress", "10.0.0.5", "10.0.0.5:40000", true},
                      RuleCase{"anotherAddress", "10.0.0.5", "10.0.0.6:40000", false},
                      RuleCase{"loopbackWhenAnotherIsNamed", "127.0.0.2", "127.0.0.1:40000", false},
                      RuleCase{"anyFromAClass", "any", "192.168.1.20:40000", true},
                      RuleCase{"anyFromLoopback", "any", "127.0.0.1:40000", true}),
    [](const auto& info) { return info.param.name; });

TEST(RefereeRuleOption, TakesAnAddressOrAnyAndNothingElse) {
    EXPECT_EQ(RefereeRule().describe(), "loopback addresses");
    EXPECT_EQ(RefereeRule::from("any").describe(), "any address");
    EXPECT_EQ(RefereeRule::from("10.0.0.5").describe(), "10.0.0.5");
    // "anyone" would pass a check for the prefix "any", 256 is one past the largest octet, and
    // host names are not accepted.
    for (const char* wrong : {"", "anyone", "10.0.0.256", "example.org"})
        EXPECT_THROW(RefereeRule::from(wrong), std::invalid_argument) << wrong;
}

struct RefereeLogin {
    const char* name;
    std::vector<std::string> arguments;
    bool drives;      // the referee's drive byte moves the team's bot
    std::string log;  // what botsim says of the login
};

class RefereeLogins : public ::testing::TestWithParam<RefereeLogin> {};

// A team holds bot 0 and keeps it still; a referee login from 127.0.0.1
// drives it forward.
TEST_P(RefereeLogins, DriveTheTeamsBotOnlyWhenAllowed) {
    BotsimProcess botsim(GetParam().arguments);
    // The team connects first, which makes the referee client 2 in the expected log and the team's
    // exchanges the ones that step the world.
    RawClient team(botsim.port());
    ASSERT_TRUE(team.logIn("Team", "1"));
    const auto granted = team.exchange({}, wire::kRequestBotBase);
    ASSERT_TRUE(granted);
    ASSERT_EQ(granted->status(), wire::status::kBotGranted);
    const std::int32_t startX = granted->x(0);

    RawClient referee(botsim.port());
    // The login succeeds even where the referee is refused, since such a client is still served.
    ASSERT_TRUE(referee.logIn("", "Referee"));
    EXPECT_TRUE(botsim.waitForLine(std::regex(GetParam().log))) << botsim.output();
    std::array<std::uint8_t, wire::kBotCount> forward;
    // Idle for all bots before bot 0 is set, so the referee's command concerns that bot alone.
    forward.fill(wire::kRefereeIdle);
    forward[0] = 0x09;
    std::optional<RawReply> last;
    for (int cycle = 0; cycle < 20; ++cycle) {
        // Sent before the team's exchange, so the referee's byte has arrived when that exchange
        // makes the step.
        ASSERT_TRUE(referee.exchange(forward));
        last = team.exchange();  // the first client: each of its exchanges is one step
        ASSERT_TRUE(last);
    }
    // The team sends zero drive bytes throughout, so a change of x comes from the referee, and a
    // refused one must leave x exactly as granted.
    if (GetParam().drives) EXPECT_GT(last->x(0), startX);
    else EXPECT_EQ(last->x(0), startX);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RefereeLogins,
    ::testing::Values(
        RefereeLogin{"loopbackByDefault", {"--port", "0", "--lockstep"}, true, R"(client 2 logged in as referee$)"},
        RefereeLogin{"anyAddress",
                     {"--port", "0", "--lockstep", "--referee-from", "any"},
                     true,
                     R"(client 2 logged in as referee$)"},
        RefereeLogin{"anotherAddressNamed",
                     {"--port", "0", "--lockstep", "--referee-from", "127.0.0.2"},
                     false,
                     R"(client 2 logged in as referee from 127\.0\.0\.1, served as an ordinary )"
                     R"(client: referees only from 127\.0\.0\.2 \(--referee-from\))"}),
    [](const auto& info) { return info.param.name; });

// Two teams play bots 0 and 1 in lock-step while a referee holds bot 0 still;
// the referee then goes mid-game, by closing or by a reset, and the teams
// play on, each driving its own bot again.
class RefereeLeaving : public ::testing::TestWithParam<bool> {};

TEST_P(RefereeLeaving, MidGameLeavesTheTeamsPlaying) {
    BotsimProcess botsim({"--port", "0", "--lockstep"});
    RawClient a(botsim.port());
    RawClient b(botsim.port());
    ASSERT_TRUE(a.logIn("A", "1"));
    ASSERT_TRUE(b.logIn("B", "2"));
    ASSERT_EQ(a.exchange({}, wire::kRequestBotBase)->status(), wire::status::kBotGranted);
    ASSERT_TRUE(b.sendCommand({}, wire::kRequestBotBase + 1));
    ASSERT_TRUE(a.sendCommand());
    ASSERT_TRUE(a.receiveReply() && b.receiveReply());
    // One step of both teams, each driving its bot forward: what team A sees.
    const auto play = [&]() -> std::optional<RawReply> {
        if (!a.sendCommand({0x09}) || !b.sendCommand({0, 0x09}) || !b.receiveReply()) return std::nullopt;
        return a.receiveReply();
    };

    RawClient referee(botsim.port());
    ASSERT_TRUE(referee.logIn("", "Referee"));
    std::array<std::uint8_t, wire::kBotCount> holdBotZero;
    holdBotZero.fill(wire::kRefereeIdle);
    holdBotZero[0] = 0x00;
    ASSERT_TRUE(referee.exchange(holdBotZero));
    std::optional<RawReply> seen = play();
    ASSERT_TRUE(seen);
    const std::int32_t heldX = seen->x(0);
    const std::int32_t startY = seen->y(1);
    for (int cycle = 0; cycle < 10; ++cycle) {
        ASSERT_TRUE(referee.exchange(holdBotZero));
        seen = play();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->x(0), heldX) << "the referee holds bot 0 still";
    }
    if (GetParam()) referee.reset();
    else referee.close();
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(client 3 out)"))) << botsim.output();
    for (int step = 1; step <= 10; ++step) {
        seen = play();
        ASSERT_TRUE(seen) << "the teams were cut off\n" << botsim.output();
        EXPECT_EQ(seen->x(0), heldX + 2 * step);
    }
    EXPECT_EQ(seen->y(1), startY - 2 * 20) << "team B's bot moved all along";
}

INSTANTIATE_TEST_SUITE_P(Ways, RefereeLeaving, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "byAReset" : "byClosing"; });

}  // namespace
