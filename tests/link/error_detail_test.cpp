// BotLastErrorDetail: the words that say what exactly went wrong, per thread.
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "tests/link/link_fixture.h"
#include "tests/support/temporary_path.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

// Checks the exact words BotLastErrorDetail gives beside a result code, for failed connects, odd
// greetings, requests, ended links and recordings. Fake servers play the faulty peer, and PeerCase
// lists the ways a greeting can go wrong. The text belongs to the calling thread and is replaced
// by later calls, so lastDetail has to run on the thread whose call failed, right after it.
std::string lastDetail() {
    char text[BOT_DETAIL_CAPACITY];
    BotLastErrorDetail(text, sizeof text);
    return text;
}

std::string portText(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

using ErrorDetailTest = LinkTest;

TEST_F(ErrorDetailTest, ARefusedConnectSaysSoAndItsTextAllowsIt) {
    const std::uint16_t port = closedPort();
    EXPECT_EQ(Connect(L"Team", L"1", L"127.0.0.1", port, 0), BOT_CONNECT_FAILED);
    EXPECT_EQ(lastDetail(), "connect to " + portText(port) + ": connection refused");
    // The general text for the code must leave room for a refusal, or it would contradict the
    // detail.
    EXPECT_NE(std::string(BotResultText(BOT_CONNECT_FAILED)).find("refused"), std::string::npos);
}

// A peer that speaks first but not as a bot server, or does not speak at all.
struct PeerCase {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    FakeServer::Script script;
    ResultCode expected;
    std::string detail;  // after "greeting from 127.0.0.1:PORT: "
};

// GoogleTest finds this through the argument's type and prints the name; without it a failure
// would show the struct as raw bytes.
void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.name; }

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes greetingVersion(std::uint8_t version) {
    Bytes bytes = greeting();
    bytes[wire::kGreetingVersionOffset] = version;
    return bytes;
}

// LinkTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PeerDetailTest : public LinkTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerDetailTest, TheDetailSaysWhatThePeerSent) {
    const PeerCase& c = GetParam();
    FakeServer server(c.script);
    EXPECT_EQ(connectTo(server), c.expected) << BotResultText(c.expected);
    EXPECT_EQ(lastDetail(), "greeting from " + portText(server.port()) + ": " + c.detail);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerDetailTest,
    ::testing::Values(PeerCase{"httpServer",
                               [](FakeConnection& c) {
                                   c.send(textBytes("HTTP/1.1 400"));
                                   // Stalling keeps the connection open, so the result comes from
                                   // the 12 bytes sent and not from a peer that closed.
                                   c.stall();
                               },
                               BOT_GREETING_LENGTH_MISMATCH, "12 bytes of \"HTTP/1.1 400\", not a bot server"},
                      PeerCase{"wrongTag",
                               [](FakeConnection& c) {
                                   Bytes bytes = greeting();
                                   // Byte 2 is the first letter of the tag, after the two length
                                   // bytes. The length stays right at 0x14 = 20, so the tag alone
                                   // is at fault, and the detail spells the unprintable bytes as
                                   // \x and two digits.
                                   bytes[2] = 'b';
                                   c.send(bytes);
                                   c.stall();
                               },
                               BOT_WRONG_MAGIC,
                               "20 bytes of \"\\x14\\x00bOT_SERVER_VRN\\x00\\x00\\x02\\x00\", not a bot server"},
                      PeerCase{"otherVersion",
                               [](FakeConnection& c) {
                                   // Length and tag are those of a real greeting, so the check
                                   // gets as far as the version.
                                   c.send(greetingVersion(3));
                                   c.stall();
                               },
                               BOT_WRONG_VERSION, "protocol version 3, this link speaks 2"},
                      PeerCase{"closesAtOnce", [](FakeConnection& c) { c.close(); }, BOT_CLOSED_BEFORE_GREETING,
                               "the peer closed the connection without a word"},
                      PeerCase{"silent", [](FakeConnection& c) { c.stall(); }, BOT_RECEIVE_FAILED,
                               "nothing within 1000 ms; a bot server speaks first, so this is not one or it hangs"}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer that cannot begin a greeting ends the wait at once, long before
// the answer limit.
TEST_F(ErrorDetailTest, AnHttpAnswerIsNotWaitedOn) {
    // Far above the 10 s allowed below, so the test passes only if Connect gives up because of the
    // bytes and not because its time ran out.
    linkState().limits.answer = 60s;
    FakeServer server([](FakeConnection& c) {
        c.send(textBytes("HTTP/1.1 400"));
        c.stall();
    });
    auto connecting = std::async(std::launch::async, [&] {
        const ResultCode code = connectTo(server);
        // Read on the thread that called Connect; the test's own thread would see its own detail
        // instead.
        return std::make_pair(code, lastDetail());
    });
    ASSERT_TRUE(waitUntil([&] { return connecting.wait_for(0s) == std::future_status::ready; }, 10s,
                          "Connect to give up on an HTTP answer before its 60 s answer limit"));
    const auto [code, detail] = connecting.get();
    EXPECT_EQ(code, BOT_GREETING_LENGTH_MISMATCH);
    EXPECT_NE(detail.find("not a bot server"), std::string::npos) << detail;
}

TEST_F(ErrorDetailTest, ARequestWithoutAnswerSaysWhichAndHowLongItWaited) {
    linkState().limits.request = 200ms;
    // The replies keep coming but never answer the request, so it runs into its 200 ms limit while
    // the link stays up.
    FakeServer server(serveReplies(answerRequestsWith(wire::status::kNone)));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    // The successful Connect leaves an empty detail, so the text below can only come from the
    // request.
    EXPECT_EQ(lastDetail(), "");
    EXPECT_EQ(RequestBot(0), BOT_REQUEST_TIMED_OUT);
    EXPECT_EQ(lastDetail(), "no answer to the request (take bot 0) within 200 ms");
}

TEST_F(ErrorDetailTest, RefusalsAndBadArgumentsNameTheRequest) {
    FakeServer server(serveReplies(answerRequestsWith(wire::status::kBotHeldByOther)));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    EXPECT_EQ(RequestBot(2), BOT_REFUSED_HELD_BY_OTHER);
    EXPECT_EQ(lastDetail(), "take bot 2: refused: the bot is held by another client (status 2)");
    // The detail repeats the number as it was passed, 9, without reducing it to a valid bot.
    EXPECT_EQ(ReleaseBot(9), BOT_INVALID_BOT);
    EXPECT_EQ(lastDetail(), "give back bot 9: bots are numbered 0 to 7");
}

TEST_F(ErrorDetailTest, AfterTheServerEndedTheLinkRequestsAndWaitsSayWhy) {
    FakeServer server([](FakeConnection& c) {
        if (!c.handshake() || !c.receiveCommand()) return;
        // The first reply lets Connect succeed; the second, with the shutdown status, then ends
        // the link from the server's side.
        c.send(withStatus(0).bytes());
        if (c.receiveCommand()) c.send(withStatus(wire::status::kShutdown).bytes());
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    // The shutdown is handled on the exchange thread and may come after Connect has returned, so
    // its effect has to be waited for.
    ASSERT_TRUE(waitUntil([] { return !linkState().connected; }, 5s, "the server to end the link"));
    const std::string why = "the server at " + portText(server.port()) + " shut down and ended the link (status 1)";
    EXPECT_EQ(StartVideo(), BOT_NOT_CONNECTED);
    // A request puts its own name and the missing connection before the reason, while WaitForCycle
    // below has a code of its own for this end and gives the reason alone.
    EXPECT_EQ(lastDetail(), "start video: not connected; the link ended: " + why);
    // The server sends only two replies, so a cycle after 5 cannot come and the wait can end only
    // through the lost link or its time limit.
    EXPECT_EQ(WaitForCycle(5, 1000, nullptr), BOT_SERVER_ENDED);
    EXPECT_EQ(lastDetail(), why);
}

TEST_F(ErrorDetailTest, ARecordingThatCannotBeCreatedNamesTheFileAndWhy) {
    // The parent directory does not exist, so creating the file fails and the system's reason can
    // be checked.
    const std::string path = temporaryPath("no-such-directory") + "/rec.pcapng";
    EXPECT_EQ(BotRecordStart(path.c_str()), BOT_RECORD_FAILED);
    EXPECT_EQ(lastDetail(), "recording file " + path + ": no such directory");
    EXPECT_EQ(BotRecordStart(nullptr), BOT_RECORD_FAILED);
    EXPECT_EQ(lastDetail(), "recording file: no path given");
}

TEST_F(ErrorDetailTest, EachThreadKeepsItsOwnDetailAndASuccessEmptiesIt) {
    const std::uint16_t port = closedPort();
    EXPECT_EQ(Connect(L"Team", L"1", L"127.0.0.1", port, 0), BOT_CONNECT_FAILED);
    const std::string mine = lastDetail();
    ASSERT_FALSE(mine.empty());

    std::string otherBefore, otherAfter;
    std::thread other([&] {
        otherBefore = lastDetail();
        // Bot 8 is also out of range, but the missing link is reported first.
        EXPECT_EQ(RequestBot(8), BOT_NOT_CONNECTED);
        otherAfter = lastDetail();
    });
    other.join();
    // A new thread starts with an empty detail even though this one has just failed.
    EXPECT_EQ(otherBefore, "");
    EXPECT_EQ(otherAfter, "take bot 8: not connected");
    // The other thread's failure has not replaced this thread's text.
    EXPECT_EQ(lastDetail(), mine);

    FakeServer server(serveReplies(answerRequestsWith(wire::status::kBotGranted)));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    EXPECT_EQ(lastDetail(), "");
    // With no buffer the call only reports the length, which is 0 after a success.
    EXPECT_EQ(BotLastErrorDetail(nullptr, 0), 0u);
}

TEST_F(ErrorDetailTest, ASmallBufferGetsTheStartAndTheWholeLengthIsReturned) {
    EXPECT_EQ(BotRecordStart(nullptr), BOT_RECORD_FAILED);
    const std::string whole = "recording file: no path given";
    EXPECT_EQ(BotLastErrorDetail(nullptr, 0), whole.size());
    char small[10];
    // The filler makes a missing terminator visible. Ten bytes hold nine characters and the
    // terminator, so the 29 characters of the whole text are cut to "recording".
    std::memset(small, 'X', sizeof small);
    EXPECT_EQ(BotLastErrorDetail(small, sizeof small), whole.size());
    EXPECT_STREQ(small, whole.substr(0, sizeof small - 1).c_str());
    char one[1] = {'X'};
    // Room for one byte leaves only the terminator, and the full length is still returned. Reading
    // the detail does not clear it, so the same text can be fetched repeatedly.
    EXPECT_EQ(BotLastErrorDetail(one, 1), whole.size());
    EXPECT_EQ(one[0], '\0');
}

}  // namespace
}  // namespace testing_support
