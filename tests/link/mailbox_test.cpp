// Requests through the one-slot mailbox: what is sent, what comes back, and
// how a waiting request ends when the link does.
#include <algorithm>
#include <future>
#include <memory>
#include <set>

#include "tests/link/link_fixture.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

using MailboxTest = LinkTest;

std::vector<std::uint8_t> requestCodes(const FakeServer& server) {
    std::vector<std::uint8_t> codes;
    for (const Command& command : server.commands()) codes.push_back(command.requestCode);
    return codes;
}

struct RequestCase {
    const char* name;
    std::function<ResultCode()> call;
    std::uint8_t expectedCode;  // 0: nothing may be posted
    ResultCode expectedResult;
};

class RequestCodeTest : public LinkTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestCodeTest, RequestTravelsInOneCommandOnly) {
    const RequestCase& c = GetParam();
    FakeServer server(serveReplies(answerRequestsWith(3)));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    const std::size_t before = server.commands().size();
    EXPECT_EQ(c.call(), c.expectedResult);
    CloseConnection();
    auto codes = requestCodes(server);
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
    const auto posted = std::count_if(codes.begin(), codes.end(), [](std::uint8_t code) { return code != 0; });
    if (c.expectedCode == 0) {
        EXPECT_EQ(posted, 0);
    } else {
        ASSERT_EQ(posted, 1);
        const auto at = std::find(codes.begin(), codes.end(), c.expectedCode);
        ASSERT_NE(at, codes.end());
        if (at + 1 != codes.end()) {
            EXPECT_EQ(*(at + 1), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestCodeTest,
                         ::testing::Values(RequestCase{"requestBot0", [] { return RequestBot(0); }, 1, BOT_SUCCESS},
                                           RequestCase{"requestBot7", [] { return RequestBot(7); }, 8, BOT_SUCCESS},
                                           RequestCase{"releaseBot0", [] { return ReleaseBot(0); }, 9, BOT_SUCCESS},
                                           RequestCase{"releaseBot7", [] { return ReleaseBot(7); }, 16, BOT_SUCCESS},
                                           RequestCase{"startVideo", [] { return StartVideo(); }, 17, BOT_SUCCESS},
                                           RequestCase{"requestBot8", [] { return RequestBot(8); }, 0, BOT_INVALID_BOT},
                                           RequestCase{"releaseBot8", [] { return ReleaseBot(8); }, 0, BOT_INVALID_BOT},
                                           RequestCase{"requestBot255", [] { return RequestBot(255); }, 0,
                                                       BOT_INVALID_BOT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailboxTest, RequestsWithoutALinkReturn24) {
    EXPECT_EQ(RequestBot(0), BOT_NOT_CONNECTED);
    EXPECT_EQ(RequestBot(8), BOT_NOT_CONNECTED);  // the link is checked before the index
    EXPECT_EQ(ReleaseBot(0), BOT_NOT_CONNECTED);
    EXPECT_EQ(StartVideo(), BOT_NOT_CONNECTED);
}

// What a request returns when the server answers it with a given status: the
// request is answered with that status, the command after it with status 2.
// A status that answers ends the wait at once; one that does not leaves the
// request to the following 2 (result 18).
ResultCode expectedForStatus(int status) {
    switch (status) {
    case 1: return BOT_SERVER_ENDED;
    case 2: return BOT_SERVER_STATUS_2;
    case 3:
    case 5:
    case 6: return BOT_SUCCESS;
    case 4: return BOT_SERVER_STATUS_4;
    case 7: return BOT_SERVER_STATUS_7;
    case 8: return BOT_SERVER_STATUS_8;
    default: return BOT_SERVER_STATUS_2;
    }
}

TEST_F(MailboxTest, EveryStatusValueHasItsReaction) {
    for (int status = 0; status <= 255; ++status) {
        auto answered = std::make_shared<bool>(false);
        FakeServer server(serveReplies([status, answered](int, const Command& command) -> std::optional<Reply> {
            if (command.requestCode != 0) {
                *answered = true;
                return withStatus(static_cast<std::uint8_t>(status));
            }
            const bool follows = *answered;
            *answered = false;
            return withStatus(follows ? 2 : 0);
        }));
        ASSERT_EQ(connectTo(server), BOT_SUCCESS) << status;
        EXPECT_EQ(RequestBot(1), expectedForStatus(status)) << "status " << status;
        EXPECT_EQ(linkState().connected.load(), status != 1) << status;
        CloseConnection();
    }
}

// A reply whose status answers while no request is out: it must reach no
// request, or every later request would take the answer meant for the one
// before it.
struct StrayAnswerCase {
    const char* name;
    int cycle;  // of the stray reply; the first reply (0) is Connect's answer
    std::uint8_t status;
    unsigned ignored;  // answers counted as reaching no request
};

class StrayAnswerTest : public LinkTest, public ::testing::WithParamInterface<StrayAnswerCase> {};

TEST_P(StrayAnswerTest, ReachesNoRequest) {
    const StrayAnswerCase& c = GetParam();
    // Bot 0 is always refused, bot 1 always granted.
    FakeServer server(serveReplies([&c](int cycle, const Command& command) -> std::optional<Reply> {
        if (command.requestCode == wire::kRequestBotBase + 0) return withStatus(wire::status::kBotHeldByOther);
        if (command.requestCode == wire::kRequestBotBase + 1) return withStatus(wire::status::kBotGranted);
        return withStatus(cycle == c.cycle ? c.status : 0);
    }));
    const std::uint32_t ignoredBefore = linkState().unrequestedAnswers;
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    // The command after the stray reply shows that the client has handled it.
    ASSERT_TRUE(waitUntil([&] { return server.commands().size() >= static_cast<std::size_t>(c.cycle) + 2; }, 10s,
                          "the command after the stray reply"));
    EXPECT_EQ(linkState().unrequestedAnswers - ignoredBefore, c.ignored);
    std::vector<ResultCode> results;
    for (int i = 0; i < 3; ++i) {
        results.push_back(RequestBot(0));
        results.push_back(RequestBot(1));
    }
    const ResultCode refused = BOT_SERVER_STATUS_2;
    const ResultCode granted = BOT_SUCCESS;
    EXPECT_EQ(results, (std::vector<ResultCode>{refused, granted, refused, granted, refused, granted}));
    EXPECT_EQ(linkState().unrequestedAnswers - ignoredBefore, c.ignored);
}

INSTANTIATE_TEST_SUITE_P(Strays, StrayAnswerTest,
                         ::testing::Values(StrayAnswerCase{"grantInTheFirstReply", 0, wire::status::kBotGranted, 0},
                                           StrayAnswerCase{"grantLater", 3, wire::status::kBotGranted, 1},
                                           StrayAnswerCase{"refusalLater", 3, wire::status::kBotHeldByOther, 1},
                                           StrayAnswerCase{"releaseLater", 3, wire::status::kBotReleased, 1},
                                           StrayAnswerCase{"videoStartedLater", 3, wire::status::kVideoStarted, 1},
                                           StrayAnswerCase{"unknownRequestLater", 3, wire::status::kUnknownRequest, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The result of a request that must end by itself; one that still waits
// after a long while is released by closing the link, and fails the test.
ResultCode endedOrReleased(std::function<ResultCode()> call) {
    auto request = std::async(std::launch::async, std::move(call));
    if (request.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the request waits on";
        CloseConnection();
    }
    return request.get();
}

// A server that goes on replying but never answers a request: the request
// ends after the answer limit with a code of its own, and leaves nothing in
// the mailbox.
class UnansweredRequestTest : public LinkTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnansweredRequestTest, EndsAtTheAnswerLimit) {
    const auto status = static_cast<std::uint8_t>(GetParam());
    linkState().limits.request = 200ms;
    FakeServer server(serveReplies([status](int, const Command&) { return withStatus(status); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(endedOrReleased([] { return RequestBot(0); }), BOT_REQUEST_TIMED_OUT);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(StartVideo(), BOT_REQUEST_TIMED_OUT);  // the next request is sent and waits as long
    EXPECT_TRUE(linkState().connected);
    // Nothing is left to send: the commands after the two requests carry none.
    const std::size_t seen = server.commands().size();
    ASSERT_TRUE(
        waitUntil([&] { return server.commands().size() >= seen + 2; }, 10s, "two commands after the requests"));
    CloseConnection();
    std::vector<std::uint8_t> posted;
    for (std::uint8_t code : requestCodes(server))
        if (code != 0) posted.push_back(code);
    EXPECT_EQ(posted, (std::vector<std::uint8_t>{wire::kRequestBotBase + 0, wire::kRequestVideo}));
}

INSTANTIATE_TEST_SUITE_P(Statuses, UnansweredRequestTest, ::testing::Values(0, 9, 200, 255),
                         [](const auto& info) { return "status" + std::to_string(info.param); });

TEST_F(MailboxTest, AnAnswerAfterTheLimitIsIgnored) {
    linkState().limits.request = 200ms;
    // Bot 0's grant comes 400 ms late, after the request has given up; bot 1 is refused at once.
    std::atomic<bool> lateAnswerSent{false};
    std::optional<std::chrono::steady_clock::time_point> asked;  // the server thread's own
    FakeServer server(serveReplies([&](int, const Command& command) -> std::optional<Reply> {
        if (command.requestCode == wire::kRequestBotBase + 0) asked = std::chrono::steady_clock::now();
        if (command.requestCode == wire::kRequestBotBase + 1) return withStatus(wire::status::kBotHeldByOther);
        if (asked && std::chrono::steady_clock::now() - *asked > 400ms) {
            asked.reset();
            lateAnswerSent = true;
            return withStatus(wire::status::kBotGranted);
        }
        return withStatus(0);
    }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    const std::uint32_t ignoredBefore = linkState().unrequestedAnswers;
    EXPECT_EQ(endedOrReleased([] { return RequestBot(0); }), BOT_REQUEST_TIMED_OUT);
    ASSERT_TRUE(waitUntil([&] { return lateAnswerSent.load(); }, 10s, "the late answer"));
    const std::size_t seen = server.commands().size();
    ASSERT_TRUE(
        waitUntil([&] { return server.commands().size() >= seen + 2; }, 10s, "two commands after the late answer"));
    EXPECT_EQ(linkState().unrequestedAnswers - ignoredBefore, 1u);
    EXPECT_EQ(RequestBot(1), BOT_SERVER_STATUS_2);
}

TEST_F(MailboxTest, ServerClosingWhileARequestWaitsReturns16) {
    FakeServer server([](FakeConnection& connection) {
        if (!connection.handshake()) return;
        connection.replyLoop([](int, const Command& command) -> std::optional<Reply> {
            if (command.requestCode == wire::kRequestVideo) return std::nullopt;
            return withStatus(0);
        });
        connection.close();
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    EXPECT_EQ(StartVideo(), BOT_CONNECTION_CLOSED);
    EXPECT_EQ(StartVideo(), BOT_NOT_CONNECTED);
    EXPECT_FALSE(linkState().connected);
}

TEST_F(MailboxTest, Status1WithNobodyWaitingEndsTheLink) {
    FakeServer server(serveReplies([](int cycle, const Command&) { return withStatus(cycle == 3 ? 1 : 0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_TRUE(server.waitForScriptsFinished(1));
    EXPECT_TRUE(waitUntil([] { return !linkState().connected; }, 10s, "the link to end"));
    EXPECT_EQ(RequestBot(0), BOT_NOT_CONNECTED);
    EXPECT_EQ(Drive(0, 1, 1), BOT_NOT_CONNECTED);
    EXPECT_EQ(GetXPos(0), 0);  // the queries answer from the last reply
}

// A server that never answers requests, so that a request waits until the link is closed.
FakeServer::Script ignoringRequests() {
    return serveReplies([](int, const Command&) { return withStatus(0); });
}

// After a link that ended with a request waiting, the next link sends no request of its own accord.
void expectTheNextLinkSendsNoRequest() {
    FakeServer next(ignoringRequests());
    ASSERT_EQ(Connect(L"Team", L"4711", L"127.0.0.1", next.port(), 0), BOT_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return next.commands().size() >= 3; }, 10s, "three commands on the next link"));
    CloseConnection();
    for (std::uint8_t code : requestCodes(next)) EXPECT_EQ(code, 0);
}

TEST_F(MailboxTest, CloseConnectionReleasesAWaitingRequest) {
    FakeServer server(ignoringRequests());
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    auto request = std::async(std::launch::async, [] { return RequestBot(2); });
    // Only one command carries it: a look at the last command alone may miss it.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::uint8_t> codes = requestCodes(server);
            return std::any_of(codes.begin(), codes.end(), [](std::uint8_t code) { return code != 0; });
        },
        10s, "the request on the wire"));
    CloseConnection();
    EXPECT_EQ(request.get(), BOT_NOT_CONNECTED);
    EXPECT_FALSE(linkState().connected);
    expectTheNextLinkSendsNoRequest();
}

TEST_F(MailboxTest, CloseConnectionReturnsPromptlyFromAStalledServer) {
    linkState().limits.answer = 60s;  // only the close may end this wait
    std::atomic<bool> stalled{false};
    FakeServer server([&](FakeConnection& connection) {
        if (!connection.handshake() || !connection.receiveCommand()) return;
        connection.send(withStatus(0).bytes());
        stalled = true;
        connection.stall();
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return stalled.load(); }, 10s, "the server to stall"));
    auto request = std::async(std::launch::async, [] { return StartVideo(); });
    std::this_thread::sleep_for(20ms);
    const auto started = std::chrono::steady_clock::now();
    CloseConnection();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // far inside the 60 s limit
    EXPECT_EQ(request.get(), BOT_NOT_CONNECTED);
    EXPECT_EQ(linkState().tcpSocket, net::kNoSocket);
    expectTheNextLinkSendsNoRequest();
}

TEST_F(MailboxTest, RefereeReleaseWritesIdleByteWithoutPosting) {
    FakeServer server(ignoringRequests());
    ASSERT_EQ(connectTo(server, L"", L"Referee"), BOT_SUCCESS);
    ASSERT_EQ(Drive(3, 2, 2), BOT_SUCCESS);
    EXPECT_EQ(linkState().driveBytes[3].load(), 0x92);  // the referee's kick bit stays
    EXPECT_EQ(ReleaseBot(3), BOT_SUCCESS);              // would wait forever if it posted
    EXPECT_EQ(linkState().driveBytes[3].load(), wire::kRefereeIdle);
    EXPECT_EQ(ReleaseBot(8), BOT_INVALID_BOT);
    CloseConnection();
    for (const Command& command : server.commands()) EXPECT_EQ(command.requestCode, 0);
}

TEST_F(MailboxTest, RequestsFromSeveralThreadsAreAnsweredOneByOne) {
    FakeServer server(serveReplies(answerRequestsWith(5)));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    std::vector<std::future<ResultCode>> requests;
    for (std::uint8_t bot = 0; bot < 8; ++bot)
        requests.push_back(std::async(std::launch::async, [bot] { return RequestBot(bot); }));
    for (auto& request : requests) EXPECT_EQ(request.get(), BOT_SUCCESS);
    CloseConnection();
    std::set<std::uint8_t> posted;
    for (std::uint8_t code : requestCodes(server))
        if (code != 0) posted.insert(code);
    EXPECT_EQ(posted, (std::set<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace testing_support
