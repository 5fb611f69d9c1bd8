// BotSetReconnect against botsim as a process: its control channel drops the
// client, or botsim stops and starts again on the same port, in time or too late.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "botlink/botlink.h"
#include "tests/support/botsim_process.h"
#include "tests/support/control_client.h"
#include "tests/support/skip.h"
#include "tests/support/wait_until.h"

namespace {

using namespace sim_testing;
using testing_support::waitUntil;

BotLinkInfo linkInfo() {
    BotLinkInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(GetLinkInfo(&info), BOT_SUCCESS);
    return info;
}

// The client that holds bot, as the control channel says; 0 for none.
int holderOf(Control& control, int bot) {
    const Json state = control.ask({{"cmd", "state"}});
    const Json& holder = state["holders"][bot];
    return holder.is_number_integer() ? holder.get<int>() : 0;
}

class BotsimReconnectTest : public ::testing::Test {
protected:
    void TearDown() override {
        CloseConnection();
        BotSetReconnect(0);
    }
    static ResultCode connectTo(std::uint16_t port) { return Connect(L"Reconnect", L"1", L"127.0.0.1", port, 0); }
};

TEST_F(BotsimReconnectTest, ClientDroppedByTheControlChannelReconnectsWithinTheLimitAndHoldsItsBotAgain) {
    constexpr std::uint32_t kLimitMs = 1000;  // the link ends unless a new connection comes within it
    BotsimProcess botsim({"--port", "0", "--control", "0"});
    Control control(controlPortOf(botsim));
    BotSetReconnect(kLimitMs);
    ASSERT_EQ(connectTo(botsim.port()), BOT_SUCCESS);
    ASSERT_EQ(RequestBot(0), BOT_SUCCESS);
    const int first = holderOf(control, 0);
    ASSERT_GT(first, 0);
    std::uint64_t cycle = linkInfo().replies;
    const std::uint64_t beforeDrop = cycle;

    control.expectOk({{"cmd", "close"}, {"client", first}});
    ASSERT_TRUE(waitUntil([] { return linkInfo().reconnects == 1 || linkInfo().connected == 0; }, 20s,
                          "the link to reconnect or end"));
    const BotLinkInfo info = linkInfo();
    ASSERT_EQ(info.reconnects, 1u) << info.reconnectDetail;
    EXPECT_EQ(info.connected, 1u);
    // An orderly close, or a reset when botsim closed with a command of ours unread.
    EXPECT_TRUE(info.reconnectCode == BOT_CONNECTION_CLOSED || info.reconnectCode == BOT_RECEIVE_FAILED)
        << BotResultText(info.reconnectCode);
    ASSERT_TRUE(waitUntil(
        [&] {
            const int holder = holderOf(control, 0);
            return holder != 0 && holder != first;
        },
        10s, "bot 0 held by the new connection"));
    EXPECT_EQ(WaitForCycle(cycle, 5000, &cycle), BOT_SUCCESS);
    EXPECT_GT(cycle, beforeDrop);
}

// How the link learns that botsim stopped: its shutdown reply, or under Wine,
// where the request to stop cannot reach it and it is killed, the closed
// connection.
ResultCode codeOfAStoppedBotsim() {
    return testing_support::runningUnderWine() ? BOT_CONNECTION_CLOSED : BOT_SERVER_ENDED;
}

TEST_F(BotsimReconnectTest, BotsimRestartedOnTheSamePortWithinTheLimit) {
    auto botsim = std::make_unique<BotsimProcess>(std::vector<std::string>{"--port", "0"});
    const std::uint16_t port = botsim->port();
    BotSetReconnect(30000);
    ASSERT_EQ(connectTo(port), BOT_SUCCESS);
    ASSERT_EQ(RequestBot(3), BOT_SUCCESS);
    std::uint64_t cycle = linkInfo().replies;
    const std::uint64_t beforeDrop = cycle;

    botsim.reset();  // it shuts down: status 1 to its clients (killed under Wine)
    ASSERT_TRUE(waitUntil([] { return linkInfo().reconnecting == 1; }, 10s, "the link to try to reconnect"));
    BotsimProcess again({"--port", std::to_string(port), "--control", "0"});
    Control control(controlPortOf(again));
    ASSERT_TRUE(waitUntil([&] { return holderOf(control, 3) != 0; }, 20s, "bot 3 held on the restarted botsim"));

    const BotLinkInfo info = linkInfo();
    EXPECT_EQ(info.reconnects, 1u);
    EXPECT_EQ(info.reconnectCode, codeOfAStoppedBotsim()) << BotResultText(info.reconnectCode);
    EXPECT_EQ(info.connected, 1u);
    EXPECT_EQ(info.endCode, BOT_SUCCESS);
    EXPECT_EQ(WaitForCycle(cycle, 5000, &cycle), BOT_SUCCESS);
    EXPECT_GT(cycle, beforeDrop) << "the cycles count on";
}

TEST_F(BotsimReconnectTest, RestartThatComesTooLateEndsTheLinkWithTheDropsCode) {
    auto botsim = std::make_unique<BotsimProcess>(std::vector<std::string>{"--port", "0"});
    const std::uint16_t port = botsim->port();
    BotSetReconnect(300);
    ASSERT_EQ(connectTo(port), BOT_SUCCESS);

    botsim.reset();
    std::uint64_t cycle = 0;
    ResultCode result = BOT_SUCCESS;
    ASSERT_TRUE(waitUntil(
        [&] {
            result = WaitForCycle(cycle, 200, &cycle);
            return result != BOT_SUCCESS && result != BOT_WAIT_TIMED_OUT;
        },
        20s, "the link to end"));
    EXPECT_EQ(result, codeOfAStoppedBotsim()) << BotResultText(result);
    char detail[BOT_DETAIL_CAPACITY];
    BotLastErrorDetail(detail, sizeof detail);
    EXPECT_NE(std::strstr(detail, "no new connection in time"), nullptr) << detail;

    // botsim back on the port after the limit: the link stays ended.
    BotsimProcess again({"--port", std::to_string(port), "--control", "0"});
    Control control(controlPortOf(again));
    const BotLinkInfo info = linkInfo();
    EXPECT_EQ(info.connected, 0u);
    EXPECT_EQ(info.reconnects, 0u);
    EXPECT_EQ(info.reconnecting, 0u);
    EXPECT_EQ(info.endCode, codeOfAStoppedBotsim());
    EXPECT_EQ(control.ask({{"cmd", "state"}})["clients"].size(), 0u);
}

}  // namespace
