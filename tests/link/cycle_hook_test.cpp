// The cycle hook: once per cycle, on the exchange thread, in lock-step with the server.
#include <algorithm>
#include <future>
#include <vector>

#include "protocol/drive_byte.h"
#include "tests/link/link_fixture.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

using CycleHookTest = LinkTest;

// Replies tell their cycle in ballX; the server ends the link after `cycles` replies.
FakeServer::Script countedReplies(int cycles) {
    return [cycles](FakeConnection& connection) {
        if (!connection.handshake()) return;
        connection.replyLoop([cycles](int cycle, const Command&) -> std::optional<Reply> {
            // Cycles count from 0, so countedReplies(10) answers cycles 0 to 9. The command after
            // the last reply is still received and then left unanswered, which makes eleven
            // commands for ten replies.
            if (cycle >= cycles) return std::nullopt;
            Reply reply;
            reply.ballX = cycle;
            return reply;
        });
        connection.close();
    };
}

// Filled by the hook on the exchange thread without a lock. The tests read it only after
// CloseConnection has joined that thread.
struct Recorder {
    std::vector<int> seenCycles;
    std::vector<ResultCode> requestResults;
    bool onExchangeThread = true;
    std::thread::id caller;
};

TEST_F(CycleHookTest, HookRunsOncePerCycleWithThatCyclesReplyAndItsDriveGoesNext) {
    Recorder recorder;
    recorder.caller = std::this_thread::get_id();
    SetCycleHook(
        [](void* context) {
            auto& r = *static_cast<Recorder*>(context);
            const int cycle = GetBallXPos();
            r.seenCycles.push_back(cycle);
            // Once false it stays false, so a single call on the connecting thread is enough to
            // fail the test.
            r.onExchangeThread = r.onExchangeThread && std::this_thread::get_id() != r.caller;
            Drive(1, static_cast<std::int8_t>(cycle % 8), 0);
        },
        &recorder);
    FakeServer server(countedReplies(10));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_TRUE(server.waitForScriptsFinished(1));
    CloseConnection();  // joins the thread, which ended on the closed connection
    // Each cycle's Drive travels in the command that follows its reply.
    ASSERT_EQ(recorder.seenCycles, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(recorder.onExchangeThread);
    const auto commands = server.commands();
    // The first command leaves before any reply has come, so the Drive made for reply n is found
    // in command n + 1. For cycle 3 the hook calls Drive(1, 3, 0), and commands[4] carries 0x18.
    ASSERT_EQ(commands.size(), 11u);
    for (int cycle = 0; cycle < 10; ++cycle)
        EXPECT_EQ(commands[cycle + 1].driveBytes[1], wire::encodeDrive(0, static_cast<std::int8_t>(cycle % 8), 0))
            << cycle;
}

TEST_F(CycleHookTest, WaitingCallsFromTheHookReturn15WithoutPosting) {
    Recorder recorder;
    SetCycleHook(
        [](void* context) {
            auto& r = *static_cast<Recorder*>(context);
            // Only the first call makes the requests; later cycles must not overwrite the four
            // results.
            if (!r.requestResults.empty()) return;
            // Each of these waits for work that the exchange thread does. Waiting on that very
            // thread would never end, so they have to return at once.
            r.requestResults = {RequestBot(0), ReleaseBot(0), StartVideo(), Connect(L"T", L"1", L"127.0.0.1", 1, 0)};
        },
        &recorder);
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return server.commands().size() >= 5; }, 10s, "five commands"));
    CloseConnection();
    EXPECT_EQ(recorder.requestResults, (std::vector<ResultCode>(4, BOT_ON_EXCHANGE_THREAD)));
    // A request code other than 0 would mean that a refused call had still put its request on the
    // wire.
    for (const Command& command : server.commands()) EXPECT_EQ(command.requestCode, 0);
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

TEST_F(CycleHookTest, CloseConnectionFromTheHookEndsTheLinkWithoutDeadlock) {
    SetCycleHook([](void*) { CloseConnection(); }, nullptr);
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_TRUE(server.waitForScriptsFinished(1));
    // The hook closes the link after the first reply, so no second command may follow.
    EXPECT_EQ(server.commands().size(), 1u);
    // The exchange thread cannot join itself. After this call from outside no joinable thread may
    // be left, since destroying or replacing a joinable std::thread terminates the program.
    CloseConnection();
    EXPECT_FALSE(linkState().exchangeThread.joinable());
}

// Closed from the hook, the link ends as fully as from any other thread:
// nothing half-open is left to a later call.
TEST_F(CycleHookTest, CloseConnectionFromTheHookReleasesEverything) {
    linkState().limits.request = 60s;  // only the close may end the request's wait
    struct Closer {
        std::atomic<bool> closeNow{false};
        // Starts at -1 so that a hook that never got as far as its Drive is not mistaken for one
        // that received a result code.
        std::atomic<int> driveAfterClose{-1};  // what the hook itself sees
    } closer;
    SetCycleHook(
        [](void* context) {
            auto& c = *static_cast<Closer*>(context);
            // Taking the flag with exchange makes the hook close once only. It stays installed,
            // and would otherwise also close the second link made at the end of the test.
            if (!c.closeNow.exchange(false)) return;
            CloseConnection();
            c.driveAfterClose = static_cast<int>(Drive(0, 1, 1));
        },
        &closer);
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));  // never answers requests
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    // RequestBot blocks until it is answered or released, so it runs on its own thread while this
    // one triggers the close.
    auto request = std::async(std::launch::async, [] { return RequestBot(2); });
    // Only one command carries it: a look at the last command alone may miss it.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<Command> commands = server.commands();
            return std::any_of(commands.begin(), commands.end(), [](const Command& c) { return c.requestCode != 0; });
        },
        10s, "the request on the wire"));

    closer.closeNow = true;
    // A request still waiting would block get() below for the rest of its 60 s. After the failure
    // is noted, a close from this thread tries to free it.
    if (request.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the waiting request was not released";
        CloseConnection();
    }
    EXPECT_EQ(request.get(), BOT_NOT_CONNECTED);
    EXPECT_FALSE(linkState().connected);
    EXPECT_EQ(Drive(0, 1, 1), BOT_NOT_CONNECTED);
    EXPECT_EQ(RequestBot(0), BOT_NOT_CONNECTED);
    ASSERT_TRUE(server.waitForScriptsFinished(1));  // the server saw the connection end
    // The request can be released while the hook is still inside CloseConnection. The thread's id
    // returns to the empty one when it finishes, and only then are driveAfterClose and the socket
    // settled.
    ASSERT_TRUE(waitUntil([] { return linkState().exchangeThreadId.load() == std::thread::id(); }, 10s,
                          "the exchange thread to finish"));
    EXPECT_EQ(closer.driveAfterClose.load(), static_cast<int>(BOT_NOT_CONNECTED));
    EXPECT_EQ(linkState().tcpSocket, net::kNoSocket);

    EXPECT_EQ(connectTo(server), BOT_SUCCESS);  // from this thread, as ever
    EXPECT_TRUE(linkState().connected);
    EXPECT_EQ(server.connectionsAccepted(), 2);
}

TEST_F(CycleHookTest, RemovingTheHookWaitsForACallInProgress) {
    struct Progress {
        std::atomic<bool> inside{false};
        std::atomic<int> calls{0};
    } progress;
    SetCycleHook(
        [](void* context) {
            auto& p = *static_cast<Progress*>(context);
            ++p.calls;
            p.inside = true;
            // Keeps the call open long enough for the removal below to arrive in the middle of it.
            std::this_thread::sleep_for(50ms);
            p.inside = false;
        },
        &progress);
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return progress.inside.load(); }, 10s, "a call of the hook"));
    // Must not return while the hook is running: progress lives on this stack, and a later call
    // would use it after it is gone.
    SetCycleHook(nullptr, nullptr);
    EXPECT_FALSE(progress.inside);  // the call in progress has finished
    const int calls = progress.calls;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(progress.calls.load(), calls);  // and none follows
}

TEST_F(CycleHookTest, HookMayRemoveItself) {
    std::atomic<int> calls{0};
    SetCycleHook(
        [](void* context) {
            ++*static_cast<std::atomic<int>*>(context);
            // Removal normally waits for a call in progress. Here that call is the caller itself,
            // so waiting would deadlock.
            SetCycleHook(nullptr, nullptr);
        },
        &calls);
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    // The fifth command follows four handled replies, so the hook had three further cycles in
    // which it could wrongly have been called.
    ASSERT_TRUE(waitUntil([&] { return server.commands().size() >= 5; }, 10s, "five commands"));
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(CycleHookTest, CycleThatEndsTheLinkCallsNoHook) {
    std::atomic<int> calls{0};
    SetCycleHook([](void* context) { ++*static_cast<std::atomic<int>*>(context); }, &calls);
    // Cycles 0 to 3 get status 0 and call the hook, four calls in all. Cycle 4 brings status 1,
    // which ends the link before the hook's turn.
    FakeServer server(serveReplies([](int cycle, const Command&) { return withStatus(cycle == 4 ? 1 : 0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_TRUE(server.waitForScriptsFinished(1));
    CloseConnection();
    EXPECT_EQ(calls.load(), 4);
}

// As the header says: the hook belongs to the process, not to one connection.
TEST_F(CycleHookTest, HookStaysInstalledAcrossCloseConnectionAndConnect) {
    std::atomic<int> calls{0};
    SetCycleHook([](void* context) { ++*static_cast<std::atomic<int>*>(context); }, &calls);
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }, 5s, "the hook on the first link"));
    CloseConnection();
    // CloseConnection has joined the exchange thread, so no late call can raise the count again:
    // anything above 0 now comes from the second link.
    calls = 0;
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    EXPECT_TRUE(waitUntil([&] { return calls > 0; }, 5s, "the same hook on the next link"));
}

}  // namespace
}  // namespace testing_support
