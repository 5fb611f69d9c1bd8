// botsim against our own link library: every request and its status, the
// state in the replies, the referee, several clients at once, bots freed on
// disconnect and status 1 at shut-down. The link holds one connection per
// process; the other clients are raw loopback sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "botlink/botlink.h"
#include "tests/support/botsim_process.h"
#include "tests/support/raw_client.h"
#include "tests/support/skip.h"
#include "tests/support/wait_until.h"

namespace {

using namespace sim_testing;

constexpr std::uint8_t kRequestBot0 = wire::kRequestBotBase;
constexpr std::uint8_t kReleaseBot0 = wire::kReleaseBotBase;

// botsim in real time on a free port; the link is disconnected at the end.
class ProtocolTest : public ::testing::Test {
protected:
    void TearDown() override { CloseConnection(); }

    ResultCode connectLink(const wchar_t* team = L"Link", const wchar_t* student = L"4711") {
        return Connect(team, student, L"127.0.0.1", botsim.port(), 0);
    }
    std::unique_ptr<RawClient> rawClient(const std::string& team) {
        auto client = std::make_unique<RawClient>(botsim.port());
        EXPECT_TRUE(client->logIn(team, "0815"));
        return client;
    }

    BotsimProcess botsim{{"--port", "0"}};
};

TEST_F(ProtocolTest, GreetsWithTheTwentyByteGreetingOfVersionTwo) {
    RawClient client(botsim.port());
    const auto greeting = client.receive(wire::kGreetingSize);
    ASSERT_TRUE(greeting);
    const Bytes expected{20, 0, 'B', 'O', 'T', '_', 'S', 'E', 'R', 'V', 'E', 'R', '_', 'V', 'R', 'N', 0, 0, 2, 0};
    EXPECT_EQ(*greeting, expected);
}

TEST_F(ProtocolTest, AnswersEveryRequestWithItsStatus) {
    ASSERT_EQ(connectLink(), BOT_SUCCESS);
    auto other = rawClient("Other");

    EXPECT_EQ(RequestBot(0), BOT_SUCCESS);                      // free: granted (3)
    EXPECT_EQ(RequestBot(0), BOT_SUCCESS);                      // already ours: granted again
    EXPECT_EQ(other->exchange({}, kRequestBot0)->status(), 2);  // held by the link: refused
    EXPECT_EQ(other->exchange()->status(), 0);                  // no request: status 0
    EXPECT_EQ(ReleaseBot(1), BOT_SERVER_STATUS_4);              // not ours: refused (4)
    EXPECT_EQ(other->exchange({}, kReleaseBot0)->status(), 4);  // the link's bot: refused
    EXPECT_EQ(ReleaseBot(0), BOT_SUCCESS);                      // ours: released (5)
    EXPECT_EQ(other->exchange({}, kRequestBot0)->status(), 3);  // free again: granted
    EXPECT_EQ(RequestBot(0), BOT_SERVER_STATUS_2);              // now held by the other
    EXPECT_EQ(other->exchange({}, kReleaseBot0)->status(), 5);
    EXPECT_EQ(other->exchange({}, kReleaseBot0)->status(), 4);             // released twice: refused
    EXPECT_EQ(other->exchange({}, wire::kRequestVideo + 1)->status(), 8);  // unknown codes
    EXPECT_EQ(other->exchange({}, 255)->status(), 8);
    EXPECT_EQ(StartVideo(), BOT_SUCCESS);  // video: started (6)
    EXPECT_EQ(RequestBot(7), BOT_SUCCESS);
    EXPECT_EQ(other->exchange({}, wire::kRequestBotBase + 7)->status(), 2);

    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(client 1 granted bot 0)")));
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(client 2 refused bot 0: held by client 1)")));
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(client 1 started video 360x240)")));
}

TEST_F(ProtocolTest, DrivingMovesTheBotAndRepliesCarryItsState) {
    ASSERT_EQ(connectLink(), BOT_SUCCESS);
    // At the start: bot 0 on the track heading east, the ball in the middle.
    EXPECT_EQ(GetXPos(0), 400);
    EXPECT_EQ(GetYPos(0), 400);
    EXPECT_FLOAT_EQ(GetAngle(0), 0.0f);
    EXPECT_EQ(GetBallXPos(), 1000);
    EXPECT_EQ(GetBallYPos(), 1000);
    for (std::uint8_t sensor = 0; sensor < 3; ++sensor) EXPECT_EQ(GetPhotoSensorValue(0, sensor), 0x00C80000u);
    EXPECT_EQ(GetPhotoSensorValue(1, 0), 0x1E003C00u);  // bot 1 waits on the plain floor

    ASSERT_EQ(RequestBot(0), BOT_SUCCESS);
    ASSERT_EQ(Drive(0, 1, 1), BOT_SUCCESS);
    EXPECT_TRUE(testing_support::waitUntil([] { return GetXPos(0) >= 500; }, 10s, "bot 0 at x 500"));
    EXPECT_EQ(GetYPos(0), 400);  // straight ahead

    ASSERT_EQ(Drive(0, 0, 0), BOT_SUCCESS);
    const auto stopped = botsim.waitForLine(std::regex(R"(bot 0 stopped at \((\d+), 400\))"));
    ASSERT_TRUE(stopped);
    const std::int32_t stoppedAt = std::stoi((*stopped)[1]);
    EXPECT_TRUE(testing_support::waitUntil([&] { return GetXPos(0) == stoppedAt; }, 10s, "bot 0 where it stopped"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(GetXPos(0), stoppedAt);

    // A bot the link does not hold ignores its drive byte.
    ASSERT_EQ(Drive(1, 3, 3), BOT_SUCCESS);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(GetXPos(1), 300);
    EXPECT_EQ(GetYPos(1), 1850);
}

TEST_F(ProtocolTest, RefereeDrivesAnyBotUntilItLetsGo) {
    ASSERT_EQ(connectLink(L"", L"Referee"), BOT_SUCCESS);
    ASSERT_TRUE(botsim.waitForLine(std::regex(R"(client 1 logged in as referee)")));
    auto team = rawClient("Team");
    ASSERT_EQ(team->exchange({}, wire::kRequestBotBase + 1)->status(), 3);  // the team holds bot 1, stopped

    ASSERT_EQ(Drive(1, 2, 2), BOT_SUCCESS);  // the referee overrides the holder
    EXPECT_TRUE(
        testing_support::waitUntil([] { return GetYPos(1) <= 1750; }, 10s, "bot 1 at y 1750"));  // bot 1 heads south
    ASSERT_EQ(ReleaseBot(1), BOT_SUCCESS);  // 0xC0: hands off, the holder's stop applies
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(bot 1 stopped)")));

    // The referee's requests are granted without taking the bot.
    EXPECT_EQ(RequestBot(2), BOT_SUCCESS);
    EXPECT_EQ(team->exchange({}, wire::kRequestBotBase + 2)->status(), 3);
}

TEST_F(ProtocolTest, DisconnectFreesTheClientsBots) {
    ASSERT_EQ(connectLink(), BOT_SUCCESS);
    auto leaving = rawClient("Leaving");
    ASSERT_EQ(leaving->exchange({}, wire::kRequestBotBase + 2)->status(), 3);
    ASSERT_EQ(leaving->exchange({}, wire::kRequestBotBase + 3)->status(), 3);
    EXPECT_EQ(RequestBot(2), BOT_SERVER_STATUS_2);
    leaving->close();
    ASSERT_TRUE(botsim.waitForLine(std::regex(R"(client 2 out \(closed the connection\).*bots freed: 2 3)")));
    EXPECT_EQ(RequestBot(2), BOT_SUCCESS);
    EXPECT_EQ(RequestBot(3), BOT_SUCCESS);
}

TEST_F(ProtocolTest, ServesEightTeamsAndARefereeAtOnce) {
    ASSERT_EQ(connectLink(L"", L"Referee"), BOT_SUCCESS);
    constexpr int kCycles = 150;
    std::atomic<int> finished{0};
    std::vector<std::thread> teams;
    for (std::uint8_t bot = 0; bot < wire::kBotCount; ++bot) {
        teams.emplace_back([&, bot] {
            RawClient client(botsim.port());
            if (!client.logIn("Team" + std::to_string(bot), "1")) return;
            const auto granted = client.exchange({}, wire::kRequestBotBase + bot);
            if (!granted || granted->status() != 3) return;
            std::array<std::uint8_t, wire::kBotCount> drive{};
            drive[bot] = 0x49;  // back up, away from the others
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                const auto reply = client.exchange(drive);
                if (!reply || reply->status() != 0) return;
                // The world steps with the link's cycles (the first client), so
                // every team stays long enough for its bot to move; one is slow.
                std::this_thread::sleep_for(bot == 0 ? 20ms : 2ms);
            }
            ++finished;
        });
    }
    for (std::thread& team : teams) team.join();
    EXPECT_EQ(finished.load(), 8) << botsim.output();
    for (std::uint16_t bot = 1; bot < wire::kBotCount; ++bot) EXPECT_NE(GetYPos(bot), 1850) << "bot " << bot;
    EXPECT_LT(GetXPos(0), 400);
}

class ShutdownTest : public ProtocolTest, public ::testing::WithParamInterface<int> {};

TEST_P(ShutdownTest, EveryClientGetsStatusOneThenBotsimExits) {
    SKIP_UNDER_WINE(testing_support::kWineSignals);
    ASSERT_EQ(connectLink(), BOT_SUCCESS);
    auto raw = rawClient("Raw");
    ASSERT_TRUE(raw->exchange());
    botsim.signal(GetParam());

    const auto last = raw->exchange();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status(), 1);
    EXPECT_TRUE(raw->closedByServer(5s));
    EXPECT_TRUE(testing_support::waitUntil([] { return Drive(0, 0, 0) == BOT_NOT_CONNECTED; }, 10s, "the link to end"));
    EXPECT_EQ(botsim.waitForExit(), 0);
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(client 1 out \(after its last reply\))"), 1s)) << botsim.output();
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "Sigint" : "Sigterm"; });

}  // namespace
