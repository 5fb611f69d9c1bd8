// In lock-step mode the world advances one step when every client that holds
// a bot has sent its command, so the same commands give the same replies,
// byte for byte, however the clients are scheduled.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim/game/game.h"
#include "tests/support/botsim_process.h"
#include "tests/support/control_client.h"
#include "tests/support/raw_client.h"
#include "tests/support/wait_until.h"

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
    // A's command goes once B's request is with the game: read first, it
    // would step alone and leave B's grant waiting for A's next command.
    ASSERT_TRUE(botsim.waitForLine(std::regex(R"(client 2 granted bot 1)")));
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
    EXPECT_TRUE(
        botsim.waitForLine(std::regex(R"(client 2 .*left out of the lock-step: holds a bot, silent for 200 ms)")));
    for (int step = 1; step <= 10; ++step) EXPECT_EQ(active.exchange({0x09})->x(0), first->x(0) + 2 * step);
    // Back: the world waits for it again.
    ASSERT_TRUE(silent.sendCommand({0, 0x09}));
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(client 2 .*back in the lock-step)")));
}

// The log's lines on who is left out of the lock-step and back, and on
// repeats of a line.
std::vector<std::string> lockstepLines(const BotsimProcess& botsim) {
    std::vector<std::string> found;
    const std::regex wanted(R"(left out of the lock-step|back in the lock-step|repeated)");
    for (const std::string& line : botsim.lines())
        if (std::regex_search(line, wanted)) found.push_back(line);
    return found;
}

TEST(LockstepTest, AHolderSilentTwiceIsLeftOutAndBackEachTimeAndTheLogSaysEachOnce) {
    BotsimProcess botsim({"--port", "0", "--lockstep", "--lockstep-wait", "0.2"});
    const auto logged = [&](std::size_t lines) {
        return testing_support::waitUntil([&] { return lockstepLines(botsim).size() >= lines; }, 20s,
                                          std::to_string(lines) + " lines on the lock-step");
    };
    RawClient active(botsim.port());
    ASSERT_TRUE(active.logIn("Active", "1"));
    RawClient silent(botsim.port());
    ASSERT_TRUE(silent.logIn("Silent", "2"));
    ASSERT_TRUE(silent.exchange({}, wire::kRequestBotBase + 1));
    ASSERT_TRUE(active.exchange({0x09}, wire::kRequestBotBase));  // waits out its first silence
    for (std::size_t silence = 1; silence <= 2; ++silence) {
        for (int cycle = 0; cycle < 10; ++cycle) ASSERT_TRUE(active.exchange({0x09}));
        ASSERT_TRUE(silent.sendCommand());
        ASSERT_TRUE(logged(2 * silence));      // back
        ASSERT_TRUE(active.exchange({0x09}));  // the step both commands wait for
        ASSERT_TRUE(silent.receiveReply());
        if (silence == 1) ASSERT_TRUE(active.exchange({0x09}));  // waits out its second silence
    }
    // A line after the last, so that any repeat of it is written.
    silent.close();
    ASSERT_TRUE(botsim.waitForLine(std::regex(R"(client 2 out)")));
    const std::vector<std::string> lines = lockstepLines(botsim);
    ASSERT_EQ(lines.size(), 4u) << botsim.output();
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(
            std::regex_search(lines[i],
                              std::regex(i % 2 == 0 ? R"(client 2 left out of the lock-step: holds a bot, silent for)"
                                                    : R"(client 2 is back in the lock-step)")))
            << lines[i];
}

// While a slow holder is silent, the world goes on without it: the steps it
// saw made, by the control channel's state, between its reply and the end of
// its silence. Silences last nine tenths of the longest wait, which is long
// enough that a thousand times the honest holder's answer time stays well
// short of it also under Wine, where each of botsim's rounds takes about a
// millisecond.
constexpr std::chrono::milliseconds kLongestWait = 2s;
constexpr auto kSilence = kLongestWait * 9 / 10;
constexpr std::uint64_t kStepsWithoutIt = 10;  // far more than none
constexpr int kSilences = 2;

std::uint64_t stepsOf(Control& control) { return control.ask({{"cmd", "state"}}).at("steps").get<std::uint64_t>(); }

// Takes bot 1 and answers each reply only after a silence.
std::vector<std::uint64_t> answersLate(std::uint16_t port, Control& control) {
    std::vector<std::uint64_t> steps;
    RawClient slow(port);
    if (!slow.logIn("Slow", "2") || !slow.exchange({}, wire::kRequestBotBase + 1)) return steps;
    for (int silence = 0; silence < kSilences; ++silence) {
        const std::uint64_t before = stepsOf(control);
        std::this_thread::sleep_for(kSilence);
        steps.push_back(stepsOf(control) - before);
        if (!slow.exchange()) break;
    }
    return steps;
}

// Takes bot 1, stays silent and leaves, over and over; the next one is
// logged in before, so that leaving and taking again follow at once.
std::vector<std::uint64_t> joinsSilentAndLeaves(std::uint16_t port, Control& control) {
    std::vector<std::uint64_t> steps;
    auto next = std::make_unique<RawClient>(port);
    for (int silence = 0; silence < kSilences; ++silence) {
        std::unique_ptr<RawClient> slow = std::move(next);
        if (!slow->logIn("Slow", std::to_string(silence)) || !slow->exchange({}, wire::kRequestBotBase + 1)) break;
        next = std::make_unique<RawClient>(port);
        const std::uint64_t before = stepsOf(control);
        std::this_thread::sleep_for(kSilence);
        steps.push_back(stepsOf(control) - before);
    }
    return steps;
}

struct SlowHolder {
    const char* name;
    std::vector<std::uint64_t> (*run)(std::uint16_t port, Control& control);  // the steps made in each silence
};

class SlowHolders : public ::testing::TestWithParam<SlowHolder> {};

TEST_P(SlowHolders, DoNotHoldTheWorldForAHolderThatAnswersAtOnce) {
    ASSERT_GT(kSilence, kLongestWait / Game::kLeastWaitShare);
    BotsimProcess botsim({"--port", "0", "--lockstep", "--lockstep-wait", std::to_string(kLongestWait.count() / 1000.0),
                          "--control", "0"});
    Control control(controlPortOf(botsim));
    RawClient honest(botsim.port());
    ASSERT_TRUE(honest.logIn("Honest", "1"));
    ASSERT_TRUE(honest.exchange({}, wire::kRequestBotBase));
    std::atomic<bool> done{false};
    std::vector<std::uint64_t> steps;
    std::thread slow([&] {
        steps = GetParam().run(botsim.port(), control);
        done = true;
    });
    while (!done && honest.exchange()) {}
    slow.join();
    ASSERT_EQ(steps.size(), static_cast<std::size_t>(kSilences)) << botsim.output();
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_GE(steps[i], kStepsWithoutIt) << "silence " << i << "\n" << botsim.output();
    EXPECT_TRUE(botsim.waitForLine(std::regex(
        R"(left out of the lock-step: holds a bot, silent for \d+ ms, while another holder answers in \d+ us)")));
}

INSTANTIATE_TEST_SUITE_P(Holders, SlowHolders,
                         ::testing::Values(SlowHolder{"answersLate", answersLate},
                                           SlowHolder{"joinsSilentAndLeaves", joinsSilentAndLeaves}),
                         [](const auto& info) { return info.param.name; });

// Two holders that each answer as soon as they have their reply, on threads
// of their own, for a number of steps; every reply of each.
std::array<std::vector<Bytes>, 2> twoHonestHolders(BotsimProcess& botsim) {
    std::array<std::vector<Bytes>, 2> replies;
    RawClient a(botsim.port());
    RawClient b(botsim.port());
    // A sends its next command only once B's request is with the game (its
    // grant logged), so that both wait for the same step in every run. Had
    // botsim read A's command first, A would step alone, and B's grant would
    // wait for an A that waits for B's reply.
    if (!a.logIn("A", "1") || !b.logIn("B", "2") || !a.exchange({}, wire::kRequestBotBase) ||
        !b.sendCommand({}, wire::kRequestBotBase + 1) || !botsim.waitForLine(std::regex(R"(client 2 granted bot 1)")) ||
        !a.exchange() || !b.receiveReply())
        return replies;
    const auto play = [](RawClient& client, std::size_t bot, std::vector<Bytes>& seen) {
        const std::uint8_t script[] = {0x09, 0x48, 0x49, 0x12};
        for (int cycle = 0; cycle < 400; ++cycle) {
            std::array<std::uint8_t, wire::kBotCount> drive{};
            drive[bot] = script[(cycle / 100 + bot) % std::size(script)];
            const auto reply = client.exchange(drive);
            if (!reply) return;
            seen.push_back(reply->bytes);
        }
    };
    std::thread other([&] { play(b, 1, replies[1]); });
    play(a, 0, replies[0]);
    other.join();
    return replies;
}

TEST(LockstepTest, TwoHoldersThatAnswerAtOnceRepeatTheirMatchExactlyAndAreNeverLeftOut) {
    std::array<std::array<std::vector<Bytes>, 2>, 2> runs;
    for (auto& run : runs) {
        BotsimProcess botsim({"--port", "0", "--lockstep"});
        run = twoHonestHolders(botsim);
        EXPECT_TRUE(lockstepLines(botsim).empty()) << botsim.output();
    }
    for (std::size_t holder = 0; holder < 2; ++holder) {
        ASSERT_EQ(runs[0][holder].size(), 400u);
        ASSERT_EQ(runs[1][holder], runs[0][holder]) << "holder " << holder;
    }
}

TEST(LockstepTest, TraceGivesEveryBotsPositionEveryFiftySteps) {
    BotsimProcess botsim({"--port", "0", "--lockstep", "--trace"});
    RawClient client(botsim.port());
    ASSERT_TRUE(client.logIn("Trace", "1"));
    ASSERT_EQ(client.exchange({0x09}, wire::kRequestBotBase)->status(), 3);
    for (int cycle = 1; cycle < 100; ++cycle) ASSERT_TRUE(client.exchange({0x09}));
    const auto first = botsim.waitForLine(
        std::regex(R"(step (\d+): bot0 \((\d+), (\d+), [-0-9.]+\) bot1 .* bot7 .* ball \(1000, 1000\))"));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[1], "50");
    EXPECT_EQ((*first)[2], "500");  // 50 steps of 2 mm
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(step 100: bot0 \(600, 400,)")));
}

}  // namespace
