// In lock-step mode the world advances one step when every client that holds
// a bot has sent its command, so the same commands give the same replies,
// byte for byte, however the clients are scheduled.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/control_client.h"
#include "tests/support/botsim_process.h"
#include "tests/support/raw_client.h"

namespace {

using namespace sim_testing;

// Drives bot 0 through straight, both turns, backing up and a kick, and
// returns every reply.
std::vector<Bytes> scriptedRun() {
    BotsimProcess botsim({"--port", "0", "--lockstep"});
    RawClient client(botsim.port());
    EXPECT_TRUE(client.logIn("Script", "1"));
    std::vector<Bytes> replies;
    const std::uint8_t script[] = {0x09, 0x08, 0x48, 0x49, 0x12, 0x89, 0x00};
    for (std::uint8_t driveByte : script) {
        for (int cycle = 0; cycle < 60; ++cycle) {
            const auto reply = client.exchange({driveByte}, replies.empty() ? wire::kRequestBotBase : 0);
            if (!reply) return replies;
            replies.push_back(reply->bytes);
        }
    }
    return replies;
}

TEST(LockstepTest, SameCommandsGiveTheSameRepliesByteForByte) {
    const std::vector<Bytes> first = scriptedRun();
    const std::vector<Bytes> second = scriptedRun();
    ASSERT_EQ(first.size(), 7u * 60u);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], second[i]) << "reply " << i;
}

TEST(LockstepTest, WhileNobodyHoldsABotTheFirstClientSetsThePace) {
    BotsimProcess botsim({"--port", "0", "--lockstep", "--control", "0"});
    RawClient first(botsim.port());
    ASSERT_TRUE(first.logIn("First", "1"));
    RawClient second(botsim.port());
    ASSERT_TRUE(second.logIn("Second", "2"));
    Control control(controlPortOf(botsim));
    const auto steps = [&] { return control.ask({{"cmd", "state"}}).at("steps").get<std::uint64_t>(); };
    const std::uint64_t before = steps();
    for (int cycle = 0; cycle < 20; ++cycle) ASSERT_TRUE(second.exchange());
    EXPECT_EQ(steps(), before) << "the second client's exchanges moved the world";
    for (int cycle = 0; cycle < 20; ++cycle) ASSERT_TRUE(first.exchange());
    EXPECT_EQ(steps(), before + 20);
}

// Two holders: a step needs both commands; a client without a bot is answered
// at once and moves nothing, however fast it sends. (No holder is left out
// for silence here, however slowly a loaded machine runs the test.)
TEST(LockstepTest, TheWorldStepsWhenEveryHolderHasSentItsCommand) {
    BotsimProcess botsim({"--port", "0", "--lockstep", "--lockstep-wait", "60"});
    RawClient a(botsim.port());
    ASSERT_TRUE(a.logIn("A", "1"));
    RawClient b(botsim.port());
    ASSERT_TRUE(b.logIn("B", "2"));
    RawClient watcher(botsim.port());
    ASSERT_TRUE(watcher.logIn("Watcher", "3"));
    // Each request's command waits for the other holder, once it holds one.
    ASSERT_EQ(a.exchange({0x09}, wire::kRequestBotBase)->status(), 3);
    ASSERT_TRUE(b.sendCommand({0, 0x09}, wire::kRequestBotBase + 1));
    ASSERT_TRUE(a.sendCommand({0x09}));
    const auto grantB = b.receiveReply();
    ASSERT_TRUE(grantB);
    EXPECT_EQ(grantB->status(), 3);
    const std::int32_t x0 = a.receiveReply()->x(0);
    const std::int32_t y1 = grantB->y(1);  // bot 1 starts facing south

    for (int step = 1; step <= 30; ++step) {
        ASSERT_TRUE(a.sendCommand({0x09, 0x09}));
        for (int i = 0; i < 5; ++i) ASSERT_EQ(watcher.exchange()->x(0), x0 + 2 * (step - 1)) << "step " << step;
        ASSERT_TRUE(b.sendCommand({0x09, 0x09}));
        const auto replyA = a.receiveReply();
        const auto replyB = b.receiveReply();
        ASSERT_TRUE(replyA && replyB);
        EXPECT_EQ(replyA->x(0), x0 + 2 * step);
        EXPECT_EQ(replyB->y(1), y1 - 2 * step);
    }
}

TEST(LockstepTest, AHolderSilentPastTheWaitIsLeftOutAndTheLogSaysSo) {
    BotsimProcess botsim({"--port", "0", "--lockstep", "--lockstep-wait", "0.2"});
    RawClient active(botsim.port());
    ASSERT_TRUE(active.logIn("Active", "1"));
    RawClient silent(botsim.port());
    ASSERT_TRUE(silent.logIn("Silent", "2"));
    ASSERT_EQ(silent.exchange({0, 0x09}, wire::kRequestBotBase + 1)->status(), 3);
    const auto first = active.exchange({0x09}, wire::kRequestBotBase);  // waits out the silent holder
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status(), 3);
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(client 2 .*left out of the lock-step: holds a bot, silent for 200 ms)")));
    for (int step = 1; step <= 10; ++step) EXPECT_EQ(active.exchange({0x09})->x(0), first->x(0) + 2 * step);
    // Back: the world waits for it again.
    ASSERT_TRUE(silent.sendCommand({0, 0x09}));
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(client 2 .*back in the lock-step)")));
}

TEST(LockstepTest, TraceGivesEveryBotsPositionEveryFiftySteps) {
    BotsimProcess botsim({"--port", "0", "--lockstep", "--trace"});
    RawClient client(botsim.port());
    ASSERT_TRUE(client.logIn("Trace", "1"));
    ASSERT_EQ(client.exchange({0x09}, wire::kRequestBotBase)->status(), 3);
    for (int cycle = 1; cycle < 100; ++cycle) ASSERT_TRUE(client.exchange({0x09}));
    const auto first = botsim.waitForLine(std::regex(R"(step (\d+): bot0 \((\d+), (\d+), [-0-9.]+\) bot1 .* bot7 .* ball \(1000, 1000\))"));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[1], "50");
    EXPECT_EQ((*first)[2], "500");  // 50 steps of 2 mm
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(step 100: bot0 \(600, 400,)")));
}

}  // namespace
