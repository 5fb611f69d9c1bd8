// Requests through the one-slot mailbox: what is sent, what comes back, and
// how a waiting request ends when the link does.
#include <algorithm>
#include <future>
#include <memory>
#include <set>

#include "tests/link/link_fixture.h"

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

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestCodeTest,
    ::testing::Values(RequestCase{"requestBot0", [] { return RequestBot(0); }, 1, BOT_SUCCESS},
                      RequestCase{"requestBot7", [] { return RequestBot(7); }, 8, BOT_SUCCESS},
                      RequestCase{"releaseBot0", [] { return ReleaseBot(0); }, 9, BOT_SUCCESS},
                      RequestCase{"releaseBot7", [] { return ReleaseBot(7); }, 16, BOT_SUCCESS},
                      RequestCase{"startVideo", [] { return StartVideo(); }, 17, BOT_SUCCESS},
                      RequestCase{"requestBot8", [] { return RequestBot(8); }, 0, BOT_INVALID_BOT},
                      RequestCase{"releaseBot8", [] { return ReleaseBot(8); }, 0, BOT_INVALID_BOT},
                      RequestCase{"requestBot255", [] { return RequestBot(255); }, 0, BOT_INVALID_BOT}),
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

TEST_F(MailboxTest, StaleSignalEndsTheNextRequestAtOnce) {
    // The first reply carries status 3 while nobody waits: its signal stays and
    // ends the first request's wait before the server has seen the request.
    FakeServer server(serveReplies([](int cycle, const Command& command) -> std::optional<Reply> {
        if (cycle == 0) return withStatus(3);
        return withStatus(command.requestCode != 0 ? 2 : 0);
    }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    EXPECT_EQ(RequestBot(0), BOT_SUCCESS);
    // That request is still sent; its refusal (18) is now the stale answer.
    for (int i = 0; i < 1000 && linkState().mailboxResult == 0; ++i) std::this_thread::sleep_for(1ms);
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
    for (int i = 0; i < 1000 && linkState().connected; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(linkState().connected);
    EXPECT_EQ(RequestBot(0), BOT_NOT_CONNECTED);
    EXPECT_EQ(Drive(0, 1, 1), BOT_NOT_CONNECTED);
    EXPECT_EQ(GetXPos(0), 0);  // the queries answer from the last reply
}

// A server that never answers requests, so that a request waits until the link is closed.
FakeServer::Script ignoringRequests() {
    return serveReplies([](int, const Command&) { return withStatus(0); });
}

TEST_F(MailboxTest, CloseConnectionReleasesAWaitingRequest) {
    FakeServer server(ignoringRequests());
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    auto request = std::async(std::launch::async, [] { return RequestBot(2); });
    while (requestCodes(server).back() == 0) std::this_thread::sleep_for(1ms);
    CloseConnection();
    EXPECT_EQ(request.get(), BOT_NOT_CONNECTED);
    EXPECT_EQ(linkState().pendingRequest, 0);
    EXPECT_FALSE(linkState().connected);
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
    while (!stalled) std::this_thread::sleep_for(1ms);
    auto request = std::async(std::launch::async, [] { return StartVideo(); });
    std::this_thread::sleep_for(20ms);
    const auto started = std::chrono::steady_clock::now();
    CloseConnection();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // far inside the 60 s limit
    EXPECT_EQ(request.get(), BOT_NOT_CONNECTED);
    EXPECT_EQ(linkState().pendingRequest, 0);
    EXPECT_EQ(linkState().tcpSocket, kNoSocket);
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
