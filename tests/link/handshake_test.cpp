// Connect: the greeting checks, the login bytes, and the outcome of the first reply.

#include <clocale>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/link/link_fixture.h"
#include "tests/support/process_resources.h"

namespace testing_support {
namespace {

using HandshakeTest = LinkTest;

// Changes one byte of a good 20-byte greeting; the offset must lie inside it. Bytes 0 and 1 hold
// the length, 2 to 17 the magic and 18 and 19 the version, low byte first, so greetingWith(18, 3)
// announces version 3.
Bytes greetingWith(std::size_t offset, std::uint8_t value) {
    Bytes bytes = greeting();
    bytes[offset] = value;
    return bytes;
}

struct GreetingCase {
    const char* name;
    Bytes greeting;
    ResultCode expected;
};

class GreetingTest : public LinkTest, public ::testing::WithParamInterface<GreetingCase> {};

// The server sends the case's greeting unasked and then waits for a login, which comes only if the
// client accepts the greeting. A refused one must leave no socket, no exchange thread and no login
// behind.
TEST_P(GreetingTest, ConnectChecksTheGreeting) {
    const GreetingCase& c = GetParam();
    FakeServer server([&](FakeConnection& connection) {
        connection.send(c.greeting);
        if (connection.receiveLogin()) connection.replyLoop([](int, const Command&) { return withStatus(0); });
    });
    EXPECT_EQ(connectTo(server), c.expected);
    EXPECT_EQ(linkState().connected.load(), c.expected == BOT_SUCCESS);
    if (c.expected != BOT_SUCCESS) {
        EXPECT_EQ(linkState().tcpSocket, net::kNoSocket);  // nothing left behind
        EXPECT_FALSE(linkState().exchangeThread.joinable());
        EXPECT_TRUE(server.logins().empty());
    }
}

Bytes shortGreeting() {
    // Cutting at 18 removes the two version bytes; the length is then rewritten to match, so that
    // the case fails on the version and not on the length.
    Bytes bytes = greeting();
    bytes.resize(18);
    wire::storeU16(bytes.data(), 18);  // consistent length, but no version
    return bytes;
}

// The wrong length is off by one, 21 for 20 bytes sent. A 1 in byte 19 adds 256 to the version,
// which a check of the low byte alone would miss. The last byte of the magic may differ, but the
// fifteenth may not.
INSTANTIATE_TEST_SUITE_P(
    Greetings, GreetingTest,
    ::testing::Values(GreetingCase{"good", greeting(), BOT_SUCCESS},
                      GreetingCase{"sixteenthMagicByteIgnored", greetingWith(17, 'X'), BOT_SUCCESS},
                      GreetingCase{"fifteenthMagicByteNotZero", greetingWith(16, 'X'), BOT_WRONG_MAGIC},
                      GreetingCase{"tagDiffers", greetingWith(2, 'b'), BOT_WRONG_MAGIC},
                      GreetingCase{"version3", greetingWith(18, 3), BOT_WRONG_VERSION},
                      GreetingCase{"versionHighByte", greetingWith(19, 1), BOT_WRONG_VERSION},
                      GreetingCase{"lengthTooLarge", greetingWith(0, 21), BOT_GREETING_LENGTH_MISMATCH},
                      GreetingCase{"shortWithoutVersion", shortGreeting(), BOT_WRONG_VERSION}),
    [](const auto& info) { return std::string(info.param.name); });

// TCP may split the greeting anywhere; its pieces are put together.
struct GreetingPiecesCase {
    const char* name;
    std::vector<std::size_t> pieces;  // the sizes of all pieces but the last
    std::chrono::milliseconds pause;
};

class GreetingPiecesTest : public LinkTest, public ::testing::WithParamInterface<GreetingPiecesCase> {};

TEST_P(GreetingPiecesTest, AGreetingInPiecesIsReceivedWhole) {
    const GreetingPiecesCase& c = GetParam();
    FakeServer server([&](FakeConnection& connection) {
        if (!connection.sendPieces(greeting(), c.pieces, c.pause) || !connection.receiveLogin()) return;
        connection.replyLoop([](int, const Command&) { return withStatus(0); });
    });
    EXPECT_EQ(connectTo(server), BOT_SUCCESS);
    EXPECT_EQ(server.logins().size(), 1u);
}

// The greeting has 20 bytes, so byteByByte lists 19 pieces of one byte and leaves the last. Its
// pauses add up to about 95 ms, well inside the fixture's limit of 1000 ms.
INSTANTIATE_TEST_SUITE_P(Pieces, GreetingPiecesTest,
                         ::testing::Values(GreetingPiecesCase{"tenThenTen", {10}, 20ms},
                                           GreetingPiecesCase{"oneByteThenTheRest", {1}, 20ms},
                                           GreetingPiecesCase{"lengthThenTheRest", {2}, 20ms},
                                           GreetingPiecesCase{"lastByteLate", {19}, 20ms},
                                           GreetingPiecesCase{"byteByByte", std::vector<std::size_t>(19, 1), 5ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandshakeTest, ServerClosingBeforeTheGreetingGives12) {
    FakeServer server([](FakeConnection& connection) { connection.close(); });
    EXPECT_EQ(connectTo(server), BOT_CLOSED_BEFORE_GREETING);
}

// The server neither sends nor closes, so only the time limit can end the wait; a close would give
// the result of the test above.
TEST_F(HandshakeTest, SilentServerFailsAsAReceiveWithinTheLimit) {
    linkState().limits.answer = 200ms;
    FakeServer server([](FakeConnection& connection) { connection.stall(); });
    EXPECT_EQ(connectTo(server), BOT_RECEIVE_FAILED);
}

TEST_F(HandshakeTest, UnknownHostGives8) {
    EXPECT_EQ(Connect(L"Team", L"1", L"no-such-host.invalid", 3000, 0), BOT_HOST_NOT_FOUND);
}

// A resolver of our own in place of the system's: it answers 127.0.0.1 for
// any name after a delay, or finds nothing; the test may release it early.
class SlowResolver {
public:
    static void use(std::chrono::milliseconds delay, bool finds) {
        // Call before Connect. The state is static and outlives each test, so this clears what the
        // last one left, above all released_, which TearDown has set and which would cut every
        // delay to nothing.
        std::lock_guard<std::mutex> guard(lock_);
        delay_ = delay;
        finds_ = finds;
        released_ = false;
        hosts_.clear();
        linkState().lookUpHostName = &lookUp;
    }
    static void release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }
    static std::size_t finished() {
        std::lock_guard<std::mutex> guard(lock_);
        return hosts_.size();
    }
    // The names looked up so far, once every look-up started has finished
    // (or after 20 s, for the test to show which did not).
    static std::vector<std::string> hostsOnceFinished(std::size_t started) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, 20s, [&] { return hosts_.size() >= started; });
        return hosts_;
    }

private:
    // Stands in for the system's look-up. It sleeps until release or until the delay is over, and
    // carries on alike in both cases; wait_for gives up the lock meanwhile, so release and
    // finished can get in. The address is written even when nothing is found, as the return value
    // decides.
    static bool lookUp(const char* host, std::uint32_t& address) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, delay_, [] { return released_; });
        hosts_.emplace_back(host);  // read only now: the name must outlive a Connect that gave up
        changed_.notify_all();
        net::parseDottedIPv4("127.0.0.1", address);
        return finds_;
    }

    static inline std::mutex lock_;
    static inline std::condition_variable changed_;
    static inline std::chrono::milliseconds delay_{0};
    static inline bool finds_ = true;
    static inline bool released_ = false;
    static inline std::vector<std::string> hosts_;
};

struct LookupCase {
    const char* name;
    std::chrono::milliseconds delay;
    bool finds;
    ResultCode expected;
};

class HostLookupTest : public LinkTest, public ::testing::WithParamInterface<LookupCase> {
protected:
    // The order matters: release first lets a look-up that still waits come to its end, then the
    // real resolver returns for the other suites, and the base class closes the link.
    void TearDown() override {
        SlowResolver::release();
        linkState().lookUpHostName = net::lookupIPv4ByName;
        LinkTest::TearDown();
    }
};

// With a limit of 2 s the delays of 20 ms and 60 s fall clearly on either side. A late answer
// counts as a host not found even if it would have been good, and Connect returns without waiting
// for the look-up.
TEST_P(HostLookupTest, TheLookUpIsBoundedByTheConnectLimit) {
    const LookupCase& c = GetParam();
    // Far above the quick look-ups' 20 ms, so that a loaded machine running
    // sanitizer builds still counts them as in time.
    linkState().limits.connect = 2s;
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    // Taken after the server is set up, so that what it has started is part of the count, and
    // before Connect can start threads of its own.
    const int threads = runningThreads();
    SlowResolver::use(c.delay, c.finds);
    EXPECT_EQ(Connect(L"Team", L"1", L"bot-server.resolver.test", server.port(), 0), c.expected);
    // Nothing has released the resolver yet: with 60 s the look-up must still be waiting when
    // Connect returns, which gives 0, and with 20 ms it is over, which gives 1.
    EXPECT_EQ(SlowResolver::finished(), c.delay < linkState().limits.connect ? 1u : 0u);
    // A look-up that outlived Connect ends on its own, with its copy of the name.
    SlowResolver::release();
    EXPECT_EQ(SlowResolver::hostsOnceFinished(1), std::vector<std::string>{"bot-server.resolver.test"});
    CloseConnection();
    // Neither the link nor the look-up may leave a thread behind; the count is given time to
    // settle, as a finished look-up still has to end its thread.
    EXPECT_EQ(runningThreadsSettledAt(threads), threads);
    EXPECT_EQ(server.connectionsAccepted(), c.expected == BOT_SUCCESS ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, HostLookupTest,
                         ::testing::Values(LookupCase{"answersInTime", 20ms, true, BOT_SUCCESS},
                                           LookupCase{"findsNothingInTime", 20ms, false, BOT_HOST_NOT_FOUND},
                                           LookupCase{"answersTooLate", 60s, true, BOT_HOST_NOT_FOUND},
                                           LookupCase{"findsNothingTooLate", 60s, false, BOT_HOST_NOT_FOUND}),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses HostLookupTest for its TearDown, which takes the SlowResolver out again; under
// HandshakeTest it would stay in place for later tests.
TEST_F(HostLookupTest, ADottedAddressIsNotLookedUp) {
    SlowResolver::use(60s, false);  // would fail the connect if it were asked
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    EXPECT_EQ(connectTo(server), BOT_SUCCESS);
}

TEST_F(HandshakeTest, PortWithoutListenerGives10) {
    EXPECT_EQ(Connect(L"Team", L"1", L"127.0.0.1", closedPort(), 0), BOT_CONNECT_FAILED);
    EXPECT_EQ(linkState().tcpSocket, net::kNoSocket);
}

TEST_F(HandshakeTest, HostNameIsLookedUp) {
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    EXPECT_EQ(Connect(L"Team", L"1", L"localhost", server.port(), 0), BOT_SUCCESS);
}

// The second Connect is turned away before it opens a connection, hence the one accepted, and the
// Drive call shows that the first link still works.
TEST_F(HandshakeTest, ConnectWhileConnectedGives21AndLeavesTheLinkRunning) {
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    EXPECT_EQ(connectTo(server), BOT_ALREADY_CONNECTED);
    EXPECT_TRUE(linkState().connected);
    EXPECT_EQ(server.connectionsAccepted(), 1);
    EXPECT_EQ(Drive(0, 1, 1), BOT_SUCCESS);
}

struct FirstReplyCase {
    const char* name;
    std::function<void(FakeConnection&)> afterLogin;
    ResultCode expected;
    bool resets = false;
};

class FirstReplyTest : public LinkTest, public ::testing::WithParamInterface<FirstReplyCase> {};

// The handshake is the same in all cases; afterLogin then plays the server's part of the first
// cycle. Connect waits for that cycle, so its outcome becomes Connect's own result and decides
// whether the link stays up.
TEST_P(FirstReplyTest, ConnectReturnsTheFirstCycleOutcome) {
    const FirstReplyCase& c = GetParam();
    if (c.resets) {
        SKIP_UNDER_WINE(testing_support::kWineResetsAsCloses);
    }
    FakeServer server([&](FakeConnection& connection) {
        if (connection.handshake()) c.afterLogin(connection);
    });
    EXPECT_EQ(connectTo(server), c.expected);
    EXPECT_EQ(linkState().connected.load(), c.expected == BOT_SUCCESS);
}

// Answers one command and then keeps the connection open and silent, so that Connect's result
// comes from the status and not from a close that follows.
void replyOnce(FakeConnection& connection, std::uint8_t status) {
    if (connection.receiveCommand()) connection.send(withStatus(status).bytes());
    connection.stall();
}

// Statuses 0, 3 and 200 let the link go on, while 1, 2, 4, 7 and 8 end it, each with its own
// result. An orderly close and a reset are kept apart as well: the first gives
// BOT_CONNECTION_CLOSED, the second BOT_RECEIVE_FAILED.
INSTANTIATE_TEST_SUITE_P(
    FirstReplies, FirstReplyTest,
    ::testing::Values(FirstReplyCase{"status0", [](FakeConnection& c) { replyOnce(c, 0); }, BOT_SUCCESS},
                      FirstReplyCase{"status3", [](FakeConnection& c) { replyOnce(c, 3); }, BOT_SUCCESS},
                      FirstReplyCase{"status200", [](FakeConnection& c) { replyOnce(c, 200); }, BOT_SUCCESS},
                      FirstReplyCase{"status1", [](FakeConnection& c) { replyOnce(c, 1); }, BOT_SERVER_ENDED},
                      FirstReplyCase{"status2", [](FakeConnection& c) { replyOnce(c, 2); }, BOT_SERVER_STATUS_2},
                      FirstReplyCase{"status4", [](FakeConnection& c) { replyOnce(c, 4); }, BOT_SERVER_STATUS_4},
                      FirstReplyCase{"status7", [](FakeConnection& c) { replyOnce(c, 7); }, BOT_SERVER_STATUS_7},
                      FirstReplyCase{"status8", [](FakeConnection& c) { replyOnce(c, 8); }, BOT_SERVER_STATUS_8},
                      FirstReplyCase{"closedBeforeReply",
                                     [](FakeConnection& c) {
                                         // The command is read before the close, since closing a
                                         // TCP socket with unread data can send a reset, and the
                                         // client would then see the other case.
                                         c.receiveCommand();
                                         c.close();
                                     },
                                     BOT_CONNECTION_CLOSED},
                      FirstReplyCase{"resetBeforeReply",
                                     [](FakeConnection& c) {
                                         c.receiveCommand();
                                         c.reset();
                                     },
                                     BOT_RECEIVE_FAILED, true},
                      FirstReplyCase{"silentAfterLogin", [](FakeConnection& c) { c.stall(); }, BOT_RECEIVE_FAILED},
                      FirstReplyCase{"lengthBelowFixedPart",
                                     [](FakeConnection& c) {
                                         Reply reply;
                                         reply.lengthOverride = 203;
                                         if (c.receiveCommand()) c.send(reply.bytes());
                                         c.stall();
                                     },
                                     BOT_RECEIVE_FAILED},
                      FirstReplyCase{"lengthAboveMaximum",
                                     [](FakeConnection& c) {
                                         Reply reply;
                                         reply.lengthOverride = 10205;
                                         if (c.receiveCommand()) c.send(reply.bytes());
                                         c.stall();
                                     },
                                     BOT_RECEIVE_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal by status comes after the exchange thread has started, unlike a refused greeting, so
// the thread is still to be joined when Connect returns. The second Connect must deal with it
// before it can succeed.
TEST_F(HandshakeTest, RefusedFirstReplyKeepsTheThreadUntilTheNextConnect) {
    std::atomic<int> connection{0};
    FakeServer server([&](FakeConnection& c) {
        // Only the first connection sees 0 here, and it alone gets status 2, in cycle 0; the
        // second is answered with 0 throughout.
        const bool first = connection++ == 0;
        if (c.handshake())
            c.replyLoop([&](int cycle, const Command&) { return withStatus(first && cycle == 0 ? 2 : 0); });
    });
    ASSERT_EQ(connectTo(server), BOT_SERVER_STATUS_2);
    EXPECT_FALSE(linkState().connected);
    EXPECT_TRUE(linkState().exchangeThread.joinable());
    EXPECT_EQ(RequestBot(0), BOT_NOT_CONNECTED);
    EXPECT_EQ(connectTo(server), BOT_SUCCESS);
    EXPECT_TRUE(linkState().connected);
    EXPECT_EQ(server.connectionsAccepted(), 2);
}

// The login's 32-byte fields, as the server receives them.
struct LoginCase {
    const char* name;
    const wchar_t* team;
    const wchar_t* student;
    std::string expectedTeam;
    std::string expectedStudent;
    // Expected referee mode: it takes an empty team name together with exactly "Referee" as the
    // student number.
    bool referee;
};

class LoginTest : public LinkTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, LoginCarriesTheNamesAndRefereeModeFollows) {
    const LoginCase& c = GetParam();
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    ASSERT_EQ(connectTo(server, c.team, c.student), BOT_SUCCESS);
    ASSERT_EQ(server.logins().size(), 1u);
    const Login login = server.logins()[0];
    EXPECT_EQ(login.length, wire::kLoginSize);
    EXPECT_EQ(login.teamName, textField(c.expectedTeam));
    EXPECT_EQ(login.studentNumber, textField(c.expectedStudent));
    EXPECT_EQ(linkState().refereeMode.load(), c.referee);
    // In referee mode the drive bytes rest at kRefereeIdle instead of 0. They are checked in the
    // link's state and in the first command, so they must be set before the first cycle begins.
    const std::uint8_t idle = c.referee ? wire::kRefereeIdle : 0;
    for (int bot = 0; bot < 8; ++bot) EXPECT_EQ(linkState().driveBytes[bot].load(), idle) << bot;
    // The drive bytes travel in every command from the first one on.
    const Command first = server.commands().at(0);
    for (int bot = 0; bot < 8; ++bot) EXPECT_EQ(first.driveBytes[bot], idle) << bot;
}

// The long name has 26 letters, 10 digits and 4 more letters; 32 bytes hold the 26 letters and the
// digits 0 to 5. A name of exactly 32 fills the field and loses nothing. Null names are taken as
// empty ones, and an empty team alone does not make a referee.
INSTANTIATE_TEST_SUITE_P(
    Logins, LoginTest,
    ::testing::Values(LoginCase{"ordinary", L"Team", L"4711", "Team", "4711", false},
                      LoginCase{"fortyCharactersCutTo32", L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", L"1",
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "1", false},
                      LoginCase{"exactly32", L"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", L"1",
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "1", false},
                      LoginCase{"emptyName", L"", L"4711", "", "4711", false},
                      LoginCase{"referee", L"", L"Referee", "", "Referee", true},
                      LoginCase{"oneLetterTeamIsNoReferee", L"T", L"Referee", "T", "Referee", false},
                      LoginCase{"lowerCaseIsNoReferee", L"", L"referee", "", "referee", false},
                      LoginCase{"nullNamesAreEmpty", nullptr, nullptr, "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandshakeTest, CharacterWithoutNarrowFormBecomesQuestionMark) {
    // Fixes the locale, which a conversion to narrow characters can depend on, so that the result
    // is not left to the settings of the machine.
    std::setlocale(LC_ALL, "C");
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    // Letters that neither the "C" locale nor Windows-1252 has, and that a
    // best fit would turn into a and c.
    ASSERT_EQ(connectTo(server, L"Gr\u0101\u0107e",
                        L"\u0394"
                        L"42"),
              BOT_SUCCESS);
    const Login login = server.logins().at(0);
    // One mark stands for each character, so the length stays: five characters in, five out.
    EXPECT_EQ(login.teamName, textField("Gr??e"));
    EXPECT_EQ(login.studentNumber, textField("?42"));
}

}  // namespace
}  // namespace testing_support
