// Every place in botsim taken by connections that hardly talk, and kept
// taken: a well-behaved newcomer is still served, because the connection
// that holds no bot and has been silent for longest makes room for it.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/botsim_process.h"
#include "tests/support/crowd.h"
#include "tests/support/raw_client.h"

namespace {

using namespace sim_testing;

struct Attack {
    std::string name;
    Crowd::Manner manner;
};
void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

class FullHouseTest : public ::testing::TestWithParam<Attack> {
protected:
    std::size_t room() {
        const auto line = botsim.waitForLine(std::regex(R"(room for (\d+) clients)"));
        return line ? std::stoul((*line)[1]) : 0;
    }

    BotsimProcess botsim{{"--port", "0"}};
};

TEST_P(FullHouseTest, ANewcomerIsServedAndTheBotHolderKeepsItsPlace) {
    const std::size_t places = room();
    ASSERT_GT(places, 1u);
    // The oldest connection, silent after taking bot 0: the first to go but for its bot.
    RawClient holder(botsim.port());
    ASSERT_TRUE(holder.logIn("Holder", "1"));
    ASSERT_EQ(holder.exchange({}, wire::kRequestBotBase)->status(), wire::status::kBotGranted);

    Crowd crowd(botsim.port(), places - 1, GetParam().manner);
    crowd.keepFull();

    // Newcomers one after another, the first ones while the crowd is as
    // new as they are; the last one stays while the crowd comes back again and again.
    constexpr int kNewcomers = 10;
    for (int newcomer = 1; newcomer <= kNewcomers; ++newcomer) {
        SCOPED_TRACE("newcomer " + std::to_string(newcomer));
        RawClient good(botsim.port());
        ASSERT_TRUE(good.logIn("Good", std::to_string(newcomer)));
        const int cycles = newcomer == kNewcomers ? 200 : 10;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const auto reply = good.exchange();
            ASSERT_TRUE(reply) << "cycle " << cycle;
            ASSERT_EQ(reply->status(), wire::status::kNone);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(good.exchange({}, wire::kRequestBotBase)->status(), wire::status::kBotHeldByOther);
    }
    EXPECT_GT(crowd.dropped(), 0u);
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(dropped to make room: holds no bot, silent for longest)"), 1s));
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, FullHouseTest,
    ::testing::Values(Attack{"LoggedInWithACommandEveryNineSeconds", Crowd::Manner::CommandEveryNineSeconds},
                      Attack{"NeverLoggingInAndReconnectingWhenDropped", Crowd::Manner::NeverLogsIn}),
    [](const auto& info) { return info.param.name; });

}  // namespace
