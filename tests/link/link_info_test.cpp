// The link's status for callers: result texts, GetLinkInfo's counters and end
// code, and WaitForCycle outside the cycle hook.
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string>

#include "tests/link/link_fixture.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

using LinkInfoTest = LinkTest;

// The size field is an input and has to be set before the call, or GetLinkInfo refuses the struct.
// A refusal here fails the test without stopping it, and the caller gets zeros in the other
// fields.
BotLinkInfo linkInfo() {
    BotLinkInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(GetLinkInfo(&info), BOT_SUCCESS);
    return info;
}

std::uint64_t steadyNowNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// ---- BotResultText ----

// The names and values that programs were compiled with: none may change.
static_assert(BOT_SUCCESS == 0 && BOT_THREAD_START_FAILED == 2 && BOT_INVALID_BOT == 3 && BOT_SEND_FAILED == 5);
static_assert(BOT_RECEIVE_FAILED == 6 && BOT_SOCKET_STARTUP_FAILED == 7 && BOT_HOST_NOT_FOUND == 8);
static_assert(BOT_SOCKET_CREATE_FAILED == 9 && BOT_CONNECT_FAILED == 10 && BOT_NODELAY_FAILED == 11);
static_assert(BOT_CLOSED_BEFORE_GREETING == 12 && BOT_GREETING_LENGTH_MISMATCH == 13 && BOT_WRONG_VERSION == 14);
static_assert(BOT_ON_EXCHANGE_THREAD == 15 && BOT_CONNECTION_CLOSED == 16 && BOT_WRONG_MAGIC == 17);
static_assert(BOT_REFUSED_HELD_BY_OTHER == 18 && BOT_REFUSED_NOT_HOLDER == 19 && BOT_SERVER_ENDED == 20);
static_assert(BOT_ALREADY_CONNECTED == 21 && BOT_READY_EVENT_FAILED == 22 && BOT_REQUEST_LOCK_FAILED == 23);
static_assert(BOT_NOT_CONNECTED == 24 && BOT_REFUSED_VIDEO_UNAVAILABLE == 25 && BOT_REFUSED_UNKNOWN_REQUEST == 26);
static_assert(BOT_NO_VIDEO_FRAME == 27 && BOT_BUFFER_TOO_SMALL == 28 && BOT_REQUEST_TIMED_OUT == 29);
static_assert(BOT_WAIT_TIMED_OUT == 30 && BOT_RECORD_FAILED == 31 && BOT_RECORD_WOULD_BLOCK == 32);
// These are second names for refusals above: status 2 is 18 (BOT_REFUSED_HELD_BY_OTHER), 4 is 19,
// 7 is 25 and 8 is 26.
static_assert(BOT_SERVER_STATUS_2 == 18 && BOT_SERVER_STATUS_4 == 19 && BOT_SERVER_STATUS_7 == 25 &&
              BOT_SERVER_STATUS_8 == 26);

struct ListedCode {
    ResultCode code;
    const char* name;
    const char* text;
};

constexpr ListedCode kListedCodes[] = {
#define LISTED_CODE(name, value, text) {name, #name, text},
    BOTLINK_RESULT_MAP(LISTED_CODE)
#undef LISTED_CODE
};

// Every listed code gives its listed text, each its own; every other value is unknown.
TEST(ResultTextTest, EveryCodeHasItsOwnTextAndOtherValuesAreUnknown) {
    // A std::string makes the comparisons below go by content. Two plain char pointers would be
    // compared by address.
    const std::string unknown = "unknown result code";
    std::set<std::string> texts;
    std::set<ResultCode> listed;
    for (const ListedCode& entry : kListedCodes) {
        SCOPED_TRACE(entry.name);
        const char* text = BotResultText(entry.code);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, entry.text);
        EXPECT_NE(text, unknown);
        EXPECT_GT(std::strlen(text), 5u);
        texts.insert(text);
        listed.insert(entry.code);
    }
    // Sets drop duplicates, so the sizes agree only if no two entries share a text or a value. A
    // second name such as BOT_SERVER_STATUS_2 therefore can't be an entry of the map next to
    // BOT_REFUSED_HELD_BY_OTHER.
    EXPECT_EQ(texts.size(), std::size(kListedCodes));
    EXPECT_EQ(listed.size(), std::size(kListedCodes));
    for (ResultCode code = 0; code < 1000; ++code) {
        if (listed.count(code) != 0) continue;
        SCOPED_TRACE(code);
        ASSERT_NE(BotResultText(code), nullptr);
        EXPECT_EQ(BotResultText(code), unknown);
    }
    // Values that a narrower type would fold onto known codes: cut to 16 bits, 0x10000 would
    // become 0 and read as BOT_SUCCESS.
    for (ResultCode code : {0x10000u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(BotResultText(code), unknown);
    }
}

TEST(ResultTextTest, RefusalsSayWhatTheServerMeant) {
    EXPECT_STREQ(BotResultText(BOT_REFUSED_HELD_BY_OTHER), "refused: the bot is held by another client");
    EXPECT_STREQ(BotResultText(BOT_SERVER_STATUS_4), BotResultText(BOT_REFUSED_NOT_HOLDER));
    EXPECT_EQ(BOT_SERVER_STATUS_2, 18);
    EXPECT_EQ(BOT_SERVER_STATUS_4, 19);
    EXPECT_EQ(BOT_SERVER_STATUS_7, 25);
    EXPECT_EQ(BOT_SERVER_STATUS_8, 26);
}

// ---- GetLinkInfo ----

TEST(LinkInfoArgumentTest, NullOrShortStructIsRefusedAndLeftAlone) {
    EXPECT_EQ(GetLinkInfo(nullptr), BOT_BUFFER_TOO_SMALL);
    // The last size is one byte short of the smallest accepted struct, which ends just before
    // recordDropped. A null pointer gets the same code as a short struct.
    for (std::uint32_t size : {0u, 4u, static_cast<std::uint32_t>(offsetof(BotLinkInfo, recordDropped) - 1)}) {
        SCOPED_TRACE(size);
        BotLinkInfo info;
        // The pattern makes a write visible: an untouched 64-bit field reads as eight 0xAB bytes.
        // It comes before the size is set, as it would overwrite it.
        std::memset(&info, 0xAB, sizeof info);
        info.size = size;
        EXPECT_EQ(GetLinkInfo(&info), BOT_BUFFER_TOO_SMALL);
        EXPECT_EQ(info.size, size);
        EXPECT_EQ(info.replies, 0xABABABABABABABABu);
    }
}

TEST(LinkInfoArgumentTest, LargerStructOfANewerCallerIsFilledAsFarAsKnown) {
    struct Newer {
        BotLinkInfo known;
        std::uint64_t later;
    } newer;
    std::memset(&newer, 0xAB, sizeof newer);
    newer.known.size = sizeof newer;
    EXPECT_EQ(GetLinkInfo(&newer.known), BOT_SUCCESS);
    // The size written back tells the caller how much was filled, here the known part alone, so it
    // can see that the field after it holds no answer.
    EXPECT_EQ(newer.known.size, sizeof(BotLinkInfo));
    EXPECT_EQ(newer.later, 0xABABABABABABABABu);
}

// A program built before recordDropped was added still gets what it knows.
TEST(LinkInfoArgumentTest, SmallerStructOfAnOlderCallerIsFilledAsFarAsItReaches) {
    BotLinkInfo info;
    std::memset(&info, 0xAB, sizeof info);
    info.size = offsetof(BotLinkInfo, recordDropped);
    EXPECT_EQ(GetLinkInfo(&info), BOT_SUCCESS);
    // The size stays as given because it is the smaller one. The field right behind it keeps its
    // pattern, which shows that the fill stopped at the caller's size.
    EXPECT_EQ(info.size, offsetof(BotLinkInfo, recordDropped));
    EXPECT_EQ(info.connected, 0u);
    EXPECT_EQ(info.recordDropped, 0xABABABABABABABABu);
}

// A server that sends `replies` replies, each carrying a payload of `cycle`
// bytes of no video type and its cycle in ballX, then ends the link its way.
struct Ending {
    const char* name;
    std::function<void(FakeConnection&, int replies)> end;
    ResultCode endCode;
    int extraReplies;   // replies the ending itself sends
    int extraCommands;  // commands the client sends after the last reply
    bool resets = false;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

// Payload lengths differ from reply to reply, so a byte total comes out right only if the replies
// are counted with their own lengths: cycle 0 has no payload, cycle 11 has 11 bytes.
Reply countedReply(int cycle) {
    Reply reply;
    reply.ballX = cycle;
    reply.payload.assign(static_cast<std::size_t>(cycle), 0xEE);
    return reply;
}

// Answers the given number of commands and leaves the next one unread, so that the ending decides
// what becomes of it. If the client goes away earlier, the ending doesn't run.
void answerThenEnd(FakeConnection& connection, int replies, const Ending& ending) {
    if (!connection.handshake()) return;
    for (int cycle = 0; cycle < replies; ++cycle)
        if (!connection.receiveCommand() || !connection.send(countedReply(cycle).bytes())) return;
    ending.end(connection, replies);
}

class LinkEndingTest : public LinkTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(LinkEndingTest, InfoCountsEveryByteAndTellsHowTheLinkEnded) {
    const Ending& ending = GetParam();
    if (ending.resets) {
        SKIP_UNDER_WINE(testing_support::kWineResetsAsCloses);
    }
    constexpr int kReplies = 12;
    FakeServer server([&](FakeConnection& connection) { answerThenEnd(connection, kReplies, ending); });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    EXPECT_EQ(linkInfo().connected, 1u);
    ASSERT_TRUE(server.waitForScriptsFinished(1));
    // The exchange thread may notice the end some time after the server's script is done, so the
    // final counters are read only once connected is false.
    ASSERT_TRUE(waitUntil([] { return !linkState().connected; }, 10s, "the link to end"));

    const BotLinkInfo info = linkInfo();
    const int replies = kReplies + ending.extraReplies;
    // The twelve payloads add 0 + 1 + ... + 11 = 66 bytes to twelve fixed parts. Replies sent by
    // the ending itself have no payload.
    std::uint64_t replyBytes = 0;
    for (int cycle = 0; cycle < kReplies; ++cycle) replyBytes += wire::kReplyFixedSize + cycle;
    replyBytes += wire::kReplyFixedSize * ending.extraReplies;
    EXPECT_EQ(info.connected, 0u);
    EXPECT_EQ(info.endCode, ending.endCode) << BotResultText(info.endCode);
    EXPECT_EQ(info.replies, static_cast<std::uint64_t>(replies));
    EXPECT_EQ(info.bytesReceived, wire::kGreetingSize + replyBytes);
    // Twelve commands were answered and one more went to the ending, so 13 are sent in each case.
    // The server's own count checks this from the other side.
    EXPECT_EQ(info.bytesSent, wire::kLoginSize + wire::kCommandSize * (kReplies + ending.extraCommands));
    EXPECT_EQ(server.commands().size(), static_cast<std::size_t>(kReplies + ending.extraCommands));

    // The reason outlives the close, and the next Connect starts afresh.
    CloseConnection();
    EXPECT_EQ(linkInfo().endCode, ending.endCode);
}

INSTANTIATE_TEST_SUITE_P(Endings, LinkEndingTest,
                         ::testing::Values(Ending{"serverShutDown",
                                                  [](FakeConnection& c, int) {
                                                      if (c.receiveCommand())
                                                          c.send(withStatus(wire::status::kShutdown).bytes());
                                                  },
                                                  BOT_SERVER_ENDED, 1, 1},
                                           Ending{"connectionClosed",
                                                  [](FakeConnection& c, int) {
                                                      if (c.receiveCommand()) c.close();
                                                  },
                                                  BOT_CONNECTION_CLOSED, 0, 1},
                                           Ending{"connectionReset",
                                                  [](FakeConnection& c, int) {
                                                      if (c.receiveCommand()) c.reset();
                                                  },
                                                  BOT_RECEIVE_FAILED, 0, 1, true},
                                           Ending{"serverSilent",
                                                  [](FakeConnection& c, int) {
                                                      if (c.receiveCommand()) c.stall();
                                                  },
                                                  BOT_RECEIVE_FAILED, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkInfoTest, ConnectStartsTheCountersAfreshAndCloseByTheCallerLeavesNoEndCode) {
    FakeServer closing([](FakeConnection& connection) {
        if (connection.handshake() && connection.receiveCommand()) connection.send(countedReply(0).bytes());
        // Takes the second command without answering it. The script then returns, which closes the
        // connection and gives this first link an end code that the next Connect has to clear.
        connection.receiveCommand();
    });
    ASSERT_EQ(connectTo(closing), BOT_SUCCESS);
    ASSERT_TRUE(closing.waitForScriptsFinished(1));
    ASSERT_TRUE(waitUntil([] { return !linkState().connected; }, 10s, "the link to end"));
    CloseConnection();
    ASSERT_EQ(linkInfo().endCode, BOT_CONNECTION_CLOSED);

    FakeServer steady(serveReplies([](int cycle, const Command&) { return countedReply(cycle % 4); }));
    ASSERT_EQ(connectTo(steady), BOT_SUCCESS);
    BotLinkInfo info = linkInfo();
    EXPECT_EQ(info.endCode, BOT_SUCCESS);
    EXPECT_EQ(info.connected, 1u);
    EXPECT_GE(info.replies, 1u);
    EXPECT_LT(info.replies, 20u);
    CloseConnection();
    info = linkInfo();
    EXPECT_EQ(info.endCode, BOT_SUCCESS);
    EXPECT_EQ(info.connected, 0u);
}

TEST_F(LinkInfoTest, LastReplyTimeAndRoundTripFollowTheServer) {
    FakeServer server(serveReplies([](int, const Command&) {
        std::this_thread::sleep_for(3ms);  // the server takes its time over every answer
        return withStatus(0);
    }));
    const std::uint64_t before = steadyNowNs();
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    std::uint64_t cycle = 0;
    ASSERT_EQ(WaitForCycle(3, 2000, &cycle), BOT_SUCCESS);
    const BotLinkInfo info = linkInfo();
    const std::uint64_t after = steadyNowNs();
    EXPECT_GE(info.lastReplyNs, before);
    EXPECT_LE(info.lastReplyNs, after);
    // The 3 ms sleep puts the round trip at 3000 us or more. The upper bound would catch a value
    // left in nanoseconds, as 3 ms would then read 3,000,000.
    EXPECT_GE(info.roundTripUs, 3000u);
    EXPECT_LT(info.roundTripUs, 1000000u);
}

// Every read shows one cycle: the bytes received always match the reply
// count, however the reads meet the exchange thread's writes.
TEST_F(LinkInfoTest, ReadsFromAnyThreadAndTheHookNeverMixTwoCycles) {
    struct HookView {
        std::vector<std::uint64_t> replies;
        int mixed = 0;
    } hookView;
    SetCycleHook(
        [](void* context) {
            auto& view = *static_cast<HookView*>(context);
            BotLinkInfo info{};
            info.size = sizeof info;
            GetLinkInfo(&info);
            view.replies.push_back(info.replies);
            // These replies carry no payload, so after n replies exactly the greeting and n fixed
            // parts have been received. A count from one cycle with bytes from another would break
            // the equation.
            if (info.bytesReceived != wire::kGreetingSize + wire::kReplyFixedSize * info.replies) ++view.mixed;
        },
        &hookView);
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    std::atomic<bool> done{false};
    auto reader = std::async(std::launch::async, [&] {
        int mixed = 0;
        while (!done) {
            const BotLinkInfo info = linkInfo();
            // While a command waits for its answer, commands are one ahead of replies: 8 sent with
            // 7 answered is fine, 9 with 7 is a mix. The subtraction can't go below zero because
            // Connect has sent the login before this reader starts.
            const std::uint64_t commands = (info.bytesSent - wire::kLoginSize) / wire::kCommandSize;
            if (info.bytesReceived != wire::kGreetingSize + wire::kReplyFixedSize * info.replies ||
                (commands != info.replies && commands != info.replies + 1))
                ++mixed;
        }
        return mixed;
    });
    std::uint64_t cycle = 0;
    ASSERT_EQ(WaitForCycle(40, 5000, &cycle), BOT_SUCCESS);
    done = true;
    EXPECT_EQ(reader.get(), 0);
    // The hook writes to hookView on the exchange thread, so it is taken out before the test reads
    // it.
    SetCycleHook(nullptr, nullptr);
    EXPECT_EQ(hookView.mixed, 0);
    ASSERT_GE(hookView.replies.size(), 40u);
    // Equality with i + 1 shows that the hook ran once per reply, in order, and after its own
    // reply was counted.
    for (std::size_t i = 0; i < hookView.replies.size(); ++i) ASSERT_EQ(hookView.replies[i], i + 1) << i;
}

// ---- WaitForCycle ----

TEST_F(LinkInfoTest, WaitForCycleReturnsOncePerNewReplyWhoseValuesTheQueriesShow) {
    FakeServer server(serveReplies([](int cycle, const Command&) { return countedReply(cycle % 8); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    std::uint64_t cycle = 0;
    for (int i = 0; i < 30; ++i) {
        // Passing the last cycle seen asks for a newer one, so none is returned twice. Cycles may
        // be skipped if replies come faster than this loop runs, so the check is for greater and
        // not for one more.
        const std::uint64_t after = cycle;
        ASSERT_EQ(WaitForCycle(after, 2000, &cycle), BOT_SUCCESS);
        ASSERT_GT(cycle, after);
        // Reply number `cycle` (counting from 1) carries (cycle - 1) % 8, or a later one.
        ASSERT_GE(linkInfo().replies, cycle);
    }
    // Asking for a cycle that has already come returns at once.
    std::uint64_t now = 0;
    EXPECT_EQ(WaitForCycle(0, 0, &now), BOT_SUCCESS);
    EXPECT_GE(now, cycle);
}

TEST_F(LinkInfoTest, WaitForCycleTimesOutWhileTheServerIsSilent) {
    FakeServer server([](FakeConnection& connection) {
        if (!connection.handshake() || !connection.receiveCommand()) return;
        connection.send(withStatus(0).bytes());
        connection.stall();
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    // Any start value but 1 would do: the check at the end then proves that the timed-out wait
    // still wrote the latest cycle.
    std::uint64_t cycle = 99;
    const auto start = std::chrono::steady_clock::now();
    // Connect has already used reply 1, so this waits for reply 2. The 50 ms must stay well below
    // the 1000 ms answer limit, or the link would end first and give another code.
    EXPECT_EQ(WaitForCycle(1, 50, &cycle), BOT_WAIT_TIMED_OUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(cycle, 1u);
}

struct WaitEnding {
    const char* name;
    std::function<void(FakeConnection&)> serverEnd;  // after the first reply and a go
    bool callerCloses;
    ResultCode expected;
    bool resets = false;
};

void PrintTo(const WaitEnding& ending, std::ostream* out) { *out << ending.name; }

class WaitEndingTest : public LinkTest, public ::testing::WithParamInterface<WaitEnding> {};

// The link ends while a caller waits: the wait ends with the link's reason.
TEST_P(WaitEndingTest, AWaitingCallerLearnsHowTheLinkEnded) {
    const WaitEnding& ending = GetParam();
    if (ending.resets) {
        SKIP_UNDER_WINE(testing_support::kWineResetsAsCloses);
    }
    std::promise<void> go;
    auto goSignal = go.get_future().share();
    FakeServer server([&](FakeConnection& connection) {
        if (!connection.handshake() || !connection.receiveCommand()) return;
        connection.send(withStatus(0).bytes());
        // The second command is taken but not answered, so cycle 2 doesn't come and the wait can't
        // succeed.
        if (!connection.receiveCommand()) return;
        // Holds the ending back until the test has seen the waiter block for 100 ms. That pause
        // has to stay below the 1000 ms answer limit, or the link would end by itself as
        // BOT_RECEIVE_FAILED.
        goSignal.wait();
        ending.serverEnd(connection);
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    auto waiter = std::async(std::launch::async, [] { return WaitForCycle(1, 10000, nullptr); });
    // The waiter is inside its wait before the link ends.
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    go.set_value();
    if (ending.callerCloses) CloseConnection();
    // The 5 s are shorter than the waiter's own 10 s, so being ready in time shows that the link's
    // end woke it.
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), ending.expected) << BotResultText(ending.expected);
    // Later waits keep saying why, also after the caller's own close.
    EXPECT_EQ(WaitForCycle(1, 1000, nullptr), ending.expected);
    CloseConnection();
    EXPECT_EQ(WaitForCycle(1, 1000, nullptr), ending.expected);
}

// The caller's own close gives BOT_NOT_CONNECTED here, while GetLinkInfo reports BOT_SUCCESS as
// the end code of such a link.
INSTANTIATE_TEST_SUITE_P(
    Endings, WaitEndingTest,
    ::testing::Values(WaitEnding{"serverClosed", [](FakeConnection& c) { c.close(); }, false, BOT_CONNECTION_CLOSED},
                      WaitEnding{"serverReset", [](FakeConnection& c) { c.reset(); }, false, BOT_RECEIVE_FAILED, true},
                      WaitEnding{"callerClosed", [](FakeConnection& c) { c.stall(); }, true, BOT_NOT_CONNECTED}),
    [](const auto& info) { return std::string(info.param.name); });

// The reason of a link that ended on its own holds until the next Connect.
TEST_F(LinkInfoTest, WaitForCycleForgetsTheEndOnlyAtTheNextConnect) {
    FakeServer ending([](FakeConnection& connection) {
        if (connection.handshake() && connection.receiveCommand())
            connection.send(withStatus(wire::status::kShutdown).bytes());
    });
    EXPECT_EQ(connectTo(ending), BOT_SERVER_ENDED);
    // The ending reply is reply 1; nothing comes after it.
    EXPECT_EQ(WaitForCycle(1, 1000, nullptr), BOT_SERVER_ENDED);
    CloseConnection();
    EXPECT_EQ(WaitForCycle(1, 1000, nullptr), BOT_SERVER_ENDED);

    FakeServer steady(serveReplies([](int, const Command&) { return withStatus(0); }));
    ASSERT_EQ(connectTo(steady), BOT_SUCCESS);
    CloseConnection();
    std::uint64_t cycle = 0;
    // No cycle is greater than ~0ull, so success is ruled out and the result has to come from the
    // link's state. The second Connect has replaced the old BOT_SERVER_ENDED.
    EXPECT_EQ(WaitForCycle(~0ull, 1000, &cycle), BOT_NOT_CONNECTED);
}

TEST_F(LinkInfoTest, WaitForCycleWithoutALinkOrFromTheHookReturnsAtOnce) {
    CloseConnection();
    std::uint64_t cycle = 0;
    EXPECT_EQ(WaitForCycle(~0ull, 10000, &cycle), BOT_NOT_CONNECTED);

    std::atomic<ResultCode> fromHook{BOT_SUCCESS};
    SetCycleHook(
        [](void* context) { *static_cast<std::atomic<ResultCode>*>(context) = WaitForCycle(~0ull, 10000, nullptr); },
        &fromHook);
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_EQ(WaitForCycle(3, 2000, &cycle), BOT_SUCCESS);
    EXPECT_EQ(fromHook, BOT_ON_EXCHANGE_THREAD);
}

}  // namespace
}  // namespace testing_support
