// In lock-step mode the world advances exactly one step per exchange of the
// first client, so the same commands give the same replies, byte for byte.
#include <gtest/gtest.h>

#include <thread>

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

TEST(LockstepTest, TheWorldStepsOncePerExchangeOfTheFirstClientOnly) {
    BotsimProcess botsim({"--port", "0", "--lockstep"});
    RawClient first(botsim.port());
    ASSERT_TRUE(first.logIn("First", "1"));
    RawClient second(botsim.port());
    ASSERT_TRUE(second.logIn("Second", "2"));
    ASSERT_EQ(first.exchange({0x09}, wire::kRequestBotBase)->x(0), 402);  // 200 mm/s for 10 ms

    // Time alone and the second client's exchanges do not move the world.
    std::this_thread::sleep_for(300ms);
    for (int cycle = 0; cycle < 20; ++cycle) ASSERT_EQ(second.exchange()->x(0), 402);
    for (int cycle = 1; cycle <= 50; ++cycle) ASSERT_EQ(first.exchange({0x09})->x(0), 402 + 2 * cycle);

    // When the first client leaves, the next one sets the pace.
    first.close();
    ASSERT_TRUE(botsim.waitForLine(std::regex(R"(client 1 out)")));
    EXPECT_EQ(second.exchange()->x(0), 502);  // bot 0 was freed: stopped
    EXPECT_EQ(second.exchange({}, wire::kRequestBotBase)->status(), 3);
    EXPECT_EQ(second.exchange({0x09})->x(0), 504);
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
