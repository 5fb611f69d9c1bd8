// Step mode: each command waits for the controller's step (or the cycle
// hook's return), so that a controller acts on every reply before the next
// command goes, however busy the machine is.
#include <atomic>
#include <cstdint>
#include <string>
#include <memory>
#include <thread>

#include "protocol/drive_byte.h"
#include "tests/link/link_fixture.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

// Step mode is on before a test body connects, so each link in these tests starts in it.
class StepModeTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        BotSetStepMode(1);
    }
    // The mode is set without naming a link, so it is switched off here and does not carry into
    // the next test of the process.
    void TearDown() override {
        BotSetStepMode(0);
        BotSetPause(BOT_DEFAULT_PAUSE_US);
        LinkTest::TearDown();
    }
};

// Replies tell their cycle in ballX; requests are granted at once.
FakeServer::Script numberedReplies(int cycles = 1 << 30) {
    // The limit is captured by value because the script runs after this function has returned.
    // With a limit of 3 the server answers its cycles 0, 1 and 2 and closes on the fourth command;
    // the default of 1 << 30 is endless for a test.
    return [cycles](FakeConnection& connection) {
        if (!connection.handshake()) return;
        connection.replyLoop([cycles](int cycle, const Command& command) -> std::optional<Reply> {
            if (cycle >= cycles) return std::nullopt;
            Reply reply;
            reply.ballX = cycle;
            if (command.requestCode != 0) reply.status = wire::status::kBotGranted;
            return reply;
        });
        connection.close();
    };
}

// A controller's step: BotStep, or a wait for a reply newer than the last it saw.
using Step = ResultCode (*)(std::uint64_t& cycle);
ResultCode botStep(std::uint64_t& cycle) { return BotStep(1000, &cycle); }
ResultCode waitForNewer(std::uint64_t& cycle) { return WaitForCycle(cycle, 1000, &cycle); }

// Thirty steps of a loop: each sends one command with the drive of that
// moment and returns with that command's reply.
void expectEachStepSendsOneCommand(FakeServer& server, Step step) {
    // Without a step nothing more goes: at the normal pace this would be some twenty commands.
    EXPECT_FALSE(pollUntil([&] { return server.commands().size() > 1; }, 100ms));
    std::uint64_t cycle = 1;  // the first command goes without a step
    for (int round = 1; round <= 30; ++round) {
        SCOPED_TRACE(round);
        Drive(2, static_cast<std::int8_t>(round % 8), 0);
        ASSERT_EQ(step(cycle), BOT_SUCCESS);
        EXPECT_EQ(cycle, static_cast<std::uint64_t>(round + 1));
        EXPECT_EQ(GetBallXPos(), round) << "the reply the step returned with is that of its own command";
    }
    const auto commands = server.commands();
    ASSERT_EQ(commands.size(), 31u);
    for (int round = 1; round <= 30; ++round)
        EXPECT_EQ(commands[round].driveBytes[2], wire::encodeDrive(0, static_cast<std::int8_t>(round % 8), 0)) << round;
}

TEST_F(StepModeTest, EachStepSendsOneCommandWithTheDriveOfThatMomentAndReturnsWithItsReply) {
    FakeServer server(numberedReplies());
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    expectEachStepSendsOneCommand(server, botStep);
}

TEST_F(StepModeTest, ALoopThatOnlyWaitsIsSteppedByItsWaitOneCommandPerWait) {
    FakeServer server(numberedReplies());
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    expectEachStepSendsOneCommand(server, waitForNewer);
}

TEST_F(StepModeTest, AWaitForACycleAlreadyPastReturnsAtOnceAndSendsNothing) {
    FakeServer server(numberedReplies());
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    std::uint64_t cycle = 0;
    ASSERT_EQ(BotStep(1000, &cycle), BOT_SUCCESS);
    ASSERT_EQ(cycle, 2u);
    // A loop that steps, then waits for the cycle it had before its step.
    for (const std::uint64_t after : {0u, 1u}) {
        SCOPED_TRACE(after);
        std::uint64_t seen = 0;
        ASSERT_EQ(WaitForCycle(after, 1000, &seen), BOT_SUCCESS);
        EXPECT_EQ(seen, 2u);
    }
    ASSERT_EQ(BotStep(1000, &cycle), BOT_SUCCESS);
    EXPECT_EQ(cycle, 3u) << "no wait let a command go";
    EXPECT_EQ(server.commands().size(), 3u);
}

// The server holds its reply to the second command (the first step's) until
// it is let answer.
struct HeldSecondReply {
    std::atomic<bool> answer{false};
    FakeServer server{[this](FakeConnection& connection) {
        if (!connection.handshake()) return;
        connection.replyLoop([this](int cycle, const Command&) -> std::optional<Reply> {
            if (cycle == 1) waitUntil([&] { return answer.load(); }, 5s, "the test to let the reply go");
            Reply reply;
            reply.ballX = cycle;
            return reply;
        });
    }};
};

TEST_F(StepModeTest, AWaitWhileAStepsCommandIsInFlightWaitsForItsReplyAndSendsNothing) {
    HeldSecondReply held;
    ASSERT_EQ(connectTo(held.server), BOT_SUCCESS);
    std::atomic<std::uint64_t> stepped{0};
    std::atomic<std::uint64_t> waited{0};
    std::thread stepper([&stepped] {
        std::uint64_t cycle = 0;
        if (BotStep(5000, &cycle) == BOT_SUCCESS) stepped = cycle;
    });
    waitUntil([&] { return held.server.commands().size() == 2; }, 5s, "the step's command");
    std::thread waiter([&waited] {
        std::uint64_t cycle = 0;
        if (WaitForCycle(1, 5000, &cycle) == BOT_SUCCESS) waited = cycle;
    });
    std::this_thread::sleep_for(50ms);  // time for the waiter to wait while the command is in flight
    held.answer = true;
    stepper.join();
    waiter.join();
    EXPECT_EQ(stepped.load(), 2u);
    EXPECT_EQ(waited.load(), 2u);
    std::uint64_t cycle = 2;
    ASSERT_EQ(WaitForCycle(cycle, 1000, &cycle), BOT_SUCCESS);
    EXPECT_EQ(cycle, 3u) << "the wait in flight let no second command go";
    EXPECT_EQ(held.server.commands().size(), 3u);
}

TEST_F(StepModeTest, AStepOrWaitThatTimesOutSaysItIsInStepMode) {
    const struct {
        const char* name;
        ResultCode (*step)();
    } cases[] = {
        {"BotStep", [] { return BotStep(50, nullptr); }},
        {"WaitForCycle", [] { return WaitForCycle(1, 50, nullptr); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        HeldSecondReply held;
        ASSERT_EQ(connectTo(held.server), BOT_SUCCESS);
        ASSERT_EQ(each.step(), BOT_WAIT_TIMED_OUT);
        char detail[BOT_DETAIL_CAPACITY];
        BotLastErrorDetail(detail, sizeof detail);
        EXPECT_NE(std::string(detail).find("in step mode"), std::string::npos) << detail;
        held.answer = true;
        CloseConnection();
    }
}

TEST_F(StepModeTest, ARequestGoesWithoutAStepAndIsAnsweredInItsOwnCycle) {
    FakeServer server(numberedReplies());
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    // A single-threaded controller must not wait for its own step.
    auto result = std::make_shared<std::atomic<int>>(-1);
    // On a thread of its own, a RequestBot that waited for a step would fail the wait below
    // instead of hanging the test. The thread shares ownership of the result, since it may outlive
    // the test body; -1 means no answer yet.
    std::thread([result] { *result = static_cast<int>(RequestBot(3)); }).detach();
    waitUntil([&] { return *result != -1; }, 5s, "RequestBot's answer, without a step");
    EXPECT_EQ(*result, BOT_SUCCESS);
    std::uint64_t cycle = 0;
    ASSERT_EQ(BotStep(1000, &cycle), BOT_SUCCESS);
    // Connecting was cycle 1, the request 2 and this step 3.
    EXPECT_EQ(cycle, 3u);
    EXPECT_EQ(server.commands().size(), 3u);
}

TEST_F(StepModeTest, WithACycleHookTheHooksReturnIsTheStep) {
    std::atomic<int> hookCalls{0};
    SetCycleHook([](void* calls) { ++*static_cast<std::atomic<int>*>(calls); }, &hookCalls);
    FakeServer server(numberedReplies());
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    // No BotStep has been called so far, so these cycles can only come from the hook returning.
    waitUntil([&] { return hookCalls > 20; }, 5s, "cycles driven by the hook alone");
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    ASSERT_EQ(WaitForCycle(0, 1000, &before), BOT_SUCCESS);
    ASSERT_EQ(BotStep(1000, &after), BOT_SUCCESS) << "BotStep only waits for the next reply here";
    // Only a later cycle can be asked for, not exactly the next one: the hook keeps the link
    // running between the two calls.
    EXPECT_GT(after, before);
}

TEST_F(StepModeTest, LeavingStepModeLetsTheWaitingCommandGoAndTheCyclesRunOn) {
    FakeServer server(numberedReplies());
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_EQ(BotStep(1000, nullptr), BOT_SUCCESS);
    BotSetStepMode(0);
    // Connecting and the one step account for two commands; the others must have gone without a
    // step.
    waitUntil([&] { return server.commands().size() > 10; }, 5s, "commands at the normal pace after step mode");
}

TEST_F(StepModeTest, CloseConnectionEndsALinkWaitingForAStep) {
    FakeServer server(numberedReplies());
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    std::this_thread::sleep_for(50ms);  // time to come to the gate after the first reply
    std::atomic<bool> closed{false};
    // Called on another thread so that a CloseConnection that blocks shows as a failed wait.
    std::thread([&closed] {
        CloseConnection();
        closed = true;
    }).detach();
    waitUntil([&] { return closed.load(); }, 5s, "CloseConnection while the exchange thread waits for a step");
    // A link closed by the client gives this code, unlike one ended by the server, which gives
    // BOT_CONNECTION_CLOSED.
    EXPECT_EQ(BotStep(100, nullptr), BOT_NOT_CONNECTED);
}

TEST_F(StepModeTest, AStepAfterTheServerEndedTheLinkSaysWhy) {
    // Connecting and two steps use up the three replies.
    FakeServer server(numberedReplies(3));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_EQ(BotStep(1000, nullptr), BOT_SUCCESS);
    ASSERT_EQ(BotStep(1000, nullptr), BOT_SUCCESS);
    EXPECT_EQ(BotStep(1000, nullptr), BOT_CONNECTION_CLOSED);  // the server closed instead of a fourth reply
    // Asked again, the reason is still given: the first failing step does not use it up.
    EXPECT_EQ(BotStep(1000, nullptr), BOT_CONNECTION_CLOSED);
}

TEST_F(StepModeTest, AStepThatGetsNoReplyInTimeTimesOutAndTheNextStepWaitsForItsOwn) {
    // While this is true the server holds back its reply of cycle 2; setting it to false lets the
    // reply go.
    std::atomic<bool> answer{true};
    FakeServer server([&answer](FakeConnection& connection) {
        if (!connection.handshake()) return;
        connection.replyLoop([&answer](int cycle, const Command&) -> std::optional<Reply> {
            // The second step's reply comes late: after the step has given up.
            if (cycle == 2) waitUntil([&] { return !answer.load(); }, 5s, "the step to give up");
            Reply reply;
            reply.ballX = cycle;
            return reply;
        });
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_EQ(BotStep(1000, nullptr), BOT_SUCCESS);
    EXPECT_EQ(BotStep(50, nullptr), BOT_WAIT_TIMED_OUT);
    answer = false;
    std::uint64_t cycle = 0;
    ASSERT_EQ(BotStep(1000, &cycle), BOT_SUCCESS);
    // Connecting was cycle 1, the answered step 2, the timed-out one 3 and this one 4. Had the
    // late reply been taken for this step's own, the cycle would be 3 and ballX 2.
    EXPECT_EQ(cycle, 4u);
    EXPECT_EQ(GetBallXPos(), 3);
}

TEST_F(StepModeTest, InTheCycleHookBotStepIsRefused) {
    // Static because a hook without captures can reach no local variable. BOT_SUCCESS stands for
    // no refusal yet, which is what the wait below looks for.
    static std::atomic<ResultCode> fromHook{BOT_SUCCESS};
    SetCycleHook([](void*) { fromHook = BotStep(0, nullptr); }, nullptr);
    FakeServer server(numberedReplies());
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    waitUntil([&] { return fromHook.load() != BOT_SUCCESS; }, 5s, "BotStep's answer in the hook");
    EXPECT_EQ(fromHook.load(), static_cast<ResultCode>(BOT_ON_EXCHANGE_THREAD));
}

}  // namespace
}  // namespace testing_support
