// BotSetReconnect against the scripted server: which ends reconnect and which
// end the link for good, what a new connection asks for again, and how the
// callers see the outage.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "link/reconnect.h"
#include "tests/link/link_fixture.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

// Runs the link in the test's own process against a fake server whose script is called once per
// connection, and breaks connections on cue. A typical case sets the reconnect limit before
// Connect, takes bots through the public calls, then stores a connection's number in `dropping`;
// the script sees it at its next command, leaves that command unanswered and runs the drop. The
// test thread then polls linkInfo() and the request log until the new connection shows in them.
// Scripts and test run on different threads, so what they share is atomic or behind a mutex.
// Expected requests are compared in order, since the order is part of what is tested.
class ReconnectTest : public LinkTest {
protected:
    // These settings are made by global calls and belong to no connection, so a case that left
    // them changed would alter the next one. A limit of 0 switches reconnecting off, as the case
    // reconnectOff relies on.
    void TearDown() override {
        LinkTest::TearDown();
        BotSetReconnect(0);
        BotSetStepMode(0);
        BotSetPause(BOT_DEFAULT_PAUSE_US);
    }
};

// The size is filled in before the call, and the rest starts at zero. The check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value; after a failure the caller
// goes on with whatever the struct holds.
BotLinkInfo linkInfo() {
    BotLinkInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(GetLinkInfo(&info), BOT_SUCCESS);
    return info;
}

// A request code is a base plus the bot's number, so takeBot(2) is wire::kRequestBotBase + 2. The
// sum is an int, hence the cast. The number is not checked; the cases here use 0 to 7.
constexpr std::uint8_t takeBot(int bot) { return static_cast<std::uint8_t>(wire::kRequestBotBase + bot); }
constexpr std::uint8_t giveBack(int bot) { return static_cast<std::uint8_t>(wire::kReleaseBotBase + bot); }

// The status that grants a request.
std::uint8_t grantOf(std::uint8_t request) {
    // The video request is picked out first, so that the comparison below has to tell only the two
    // bot ranges apart.
    if (request == wire::kRequestVideo) return wire::status::kVideoStarted;
    // Any code from the release base up counts as a release and any lower one as a take, 0
    // included. Callers therefore handle 0, a command without a request, before they come here.
    return request >= wire::kReleaseBotBase ? wire::status::kBotReleased : wire::status::kBotGranted;
}

// The requests each connection received, connection 1 first.
class RequestLog {
public:
    // Connections count from 1; a 0 would wrap around in the index below. The list grows to the
    // connection's number even when the command carries no request, so note(2, 0) on an empty log
    // makes two empty lists and adds nothing to them.
    void note(int connection, std::uint8_t request) {
        std::lock_guard<std::mutex> guard(lock_);
        if (requests_.size() < static_cast<std::size_t>(connection))
            requests_.resize(static_cast<std::size_t>(connection));
        if (request != 0) requests_[static_cast<std::size_t>(connection - 1)].push_back(request);
    }
    // Hands out a copy made under the lock, so a test can compare it while the server goes on
    // logging. A connection not seen yet gives an empty list, which lets a test poll for
    // connection 2 before it exists.
    std::vector<std::uint8_t> of(int connection) const {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<std::size_t>(connection) <= requests_.size()
                   ? requests_[static_cast<std::size_t>(connection - 1)]
                   : std::vector<std::uint8_t>{};
    }

private:
    mutable std::mutex lock_;
    std::vector<std::vector<std::uint8_t>> requests_;
};

// Serves connection after connection, granting every request (unless refuse
// says otherwise for that connection) and logging it; the connection that
// `dropping` names drops the way `drop` says, with a command unanswered.
struct Server {
    using Drop = std::function<void(FakeConnection&)>;
    using Refuse = std::function<std::uint8_t(int connection, std::uint8_t request)>;  // a status, 0: grant

    // Both callbacks are copied into the script, so temporaries may be passed. The script also
    // keeps `this`, so a Server must stay where it was built.
    explicit Server(Drop drop, Refuse refuse = {})
        : fake([this, drop, refuse](FakeConnection& connection) {
              // The increment returns the new count, so the first connection is number 1. One that
              // fails its handshake still uses up a number.
              const int number = ++connections;
              if (!connection.handshake()) return;
              connection.replyLoop([&](int, const Command& command) -> std::optional<Reply> {
                  // Tested before the logging, so the command that meets the drop is neither
                  // logged nor counted. A caller can therefore take everything in the log as
                  // answered.
                  if (dropping == number) return std::nullopt;
                  log.note(number, command.requestCode);
                  // Connections 1 and 2 have their own counters; 3, 4 and later share the last, so
                  // the index stays inside the array. Element 0 is not used.
                  ++commandsOf[number < 4 ? number : 3];
                  if (command.requestCode == 0) return withStatus(0);
                  // An empty std::function throws when called, so a Server built without `refuse`
                  // skips the call and grants.
                  const std::uint8_t refusal = refuse ? refuse(number, command.requestCode) : 0;
                  return withStatus(refusal != 0 ? refusal : grantOf(command.requestCode));
              });
              // Compared again after the loop, so that a loop which ended while another number was
              // set does not carry out the drop.
              if (dropping == number) drop(connection);
          }) {}

    std::atomic<int> connections{0};
    // 0 matches no connection, as their numbers start at 1. A test stores a number here while the
    // script runs, and the drop happens at that connection's next command.
    std::atomic<int> dropping{0};
    std::atomic<int> commandsOf[4] = {};  // per connection 1, 2, 3 and later
    RequestLog log;
    // Declared last so that the counters and the log exist before a script can touch them and, as
    // members are destroyed in reverse order, outlive the fake server.
    FakeServer fake;
};

// One way for the server to drop the link, with the code that reconnectCode must then show.
// `resets` marks a case that is skipped under Wine; the others leave it at false.
struct DropCase {
    const char* name;
    Server::Drop drop;
    ResultCode code;
    bool resets = false;
};

// GoogleTest finds this overload by its argument's type and prints the case's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const DropCase& drop, std::ostream* out) { *out << drop.name; }

class ReconnectDropTest : public ReconnectTest, public ::testing::WithParamInterface<DropCase> {};

// The new connection takes again what the link held when the old one dropped
// (not what it gave back), and the callers see late cycles, never an error.
TEST_P(ReconnectDropTest, DropIsBridgedAndTheNewConnectionTakesAgainWhatWasHeld) {
    const DropCase& drop = GetParam();
    if (drop.resets) {
        SKIP_UNDER_WINE(testing_support::kWineResetsAsCloses);
    }
    BotSetReconnect(5000);
    Server server(drop.drop);
    ASSERT_EQ(connectTo(server.fake), BOT_SUCCESS);
    ASSERT_EQ(RequestBot(2), BOT_SUCCESS);
    ASSERT_EQ(RequestBot(5), BOT_SUCCESS);
    ASSERT_EQ(StartVideo(), BOT_SUCCESS);
    ASSERT_EQ(ReleaseBot(5), BOT_SUCCESS);
    // The count of replies serves as the cycle number to wait beyond. It is kept a second time in
    // beforeDrop, because the waits below overwrite `cycle`.
    std::uint64_t cycle = linkInfo().replies;
    const std::uint64_t beforeDrop = cycle;

    server.dropping = 1;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The short wait keeps the poll looking at `reconnects`. A timeout is the accepted
            // sign of the outage; any other failure would mean that the drop had reached the
            // caller.
            const ResultCode result = WaitForCycle(cycle, 200, &cycle);
            EXPECT_TRUE(result == BOT_SUCCESS || result == BOT_WAIT_TIMED_OUT) << BotResultText(result);
            return linkInfo().reconnects == 1;
        },
        15s, "the link to reconnect"));
    // The new connection can be counted before its requests have gone out, so they are waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return server.log.of(2).size() >= 2; }, 10s, "the requests again"));
    // Bot 5 was taken and given back before the drop, so it must be missing here. The bot comes
    // before the video.
    EXPECT_EQ(server.log.of(2), (std::vector<std::uint8_t>{takeBot(2), wire::kRequestVideo}));

    const BotLinkInfo info = linkInfo();
    EXPECT_EQ(info.connected, 1u);
    EXPECT_EQ(info.endCode, BOT_SUCCESS);
    EXPECT_EQ(info.reconnectCode, drop.code) << BotResultText(info.reconnectCode);
    EXPECT_EQ(info.reconnecting, 0u);
    EXPECT_EQ(info.botsLost, 0u);
    EXPECT_NE(std::strlen(info.reconnectDetail), 0u);
    EXPECT_EQ(WaitForCycle(cycle, 5000, &cycle), BOT_SUCCESS);
    EXPECT_GT(cycle, beforeDrop) << "the cycles count on";
    EXPECT_EQ(RequestBot(3), BOT_SUCCESS) << "the caller's requests go on the new connection";
    EXPECT_EQ(server.connections.load(), 2);
}

// Only the shutdown case announces its end with a status, and so has a code of its own. A silent
// server and a reset connection both come out as BOT_RECEIVE_FAILED, while an orderly close is
// BOT_CONNECTION_CLOSED.
INSTANTIATE_TEST_SUITE_P(
    Drops, ReconnectDropTest,
    ::testing::Values(DropCase{"connectionClosed", [](FakeConnection& c) { c.close(); }, BOT_CONNECTION_CLOSED},
                      DropCase{"serverShutDown",
                               [](FakeConnection& c) { c.send(withStatus(wire::status::kShutdown).bytes()); },
                               BOT_SERVER_ENDED},
                      DropCase{"serverSilent", [](FakeConnection& c) { c.stall(); }, BOT_RECEIVE_FAILED},
                      DropCase{"connectionReset", [](FakeConnection& c) { c.reset(); }, BOT_RECEIVE_FAILED, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The server's side of a case that ends the link: what connection 1 does
// after its first replies, and what every later one does.
struct ForGoodCase {
    const char* name;
    // In milliseconds, passed to BotSetReconnect before Connect; 0 leaves reconnecting off.
    std::uint32_t limitMs;
    std::function<void(FakeConnection&)> first;
    std::function<void(FakeConnection&)> later;
    ResultCode code;
    int connections;    // that the server accepted in all; 0: several
    const char* words;  // in the detail of the end
};

void PrintTo(const ForGoodCase& ending, std::ostream* out) { *out << ending.name; }

// Gives the link a few good cycles, so that Connect succeeds before the case does its harm. It
// stops at the first failed receive or send and does not report it, so the caller's next step may
// meet a connection that is already gone.
void answerThree(FakeConnection& connection) {
    for (int cycle = 0; cycle < 3; ++cycle)
        if (!connection.receiveCommand() || !connection.send(withStatus(0).bytes())) return;
}

// Leaves out the terminating zero, so only the visible text and its line ends go on the wire.
Bytes textBytes(const char* text) { return Bytes(text, text + std::strlen(text)); }

class ReconnectForGoodTest : public ReconnectTest, public ::testing::WithParamInterface<ForGoodCase> {};

TEST_P(ReconnectForGoodTest, LinkEndsWithoutFurtherAttempts) {
    const ForGoodCase& ending = GetParam();
    BotSetReconnect(ending.limitMs);
    std::atomic<int> connections{0};
    FakeServer server([&](FakeConnection& connection) {
        // Only the first connection gets a handshake here. A later one is handed over untouched,
        // so that its script can greet, send something else or close at once.
        if (++connections == 1) {
            if (!connection.handshake()) return;
            answerThree(connection);
            ending.first(connection);
        } else {
            ending.later(connection);
        }
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_TRUE(waitUntil([] { return linkInfo().connected == 0; }, 15s, "the link to end"));

    const BotLinkInfo info = linkInfo();
    EXPECT_EQ(info.endCode, ending.code) << BotResultText(info.endCode);
    EXPECT_EQ(info.reconnects, 0u);
    EXPECT_EQ(info.reconnecting, 0u);
    std::uint64_t cycle = 0;
    // With a limit of 0 and the last reply as the starting point, the wait has no new cycle to
    // return and gives the reason for the end instead. The detail is read straight after this
    // failed call, with no other link call between them.
    EXPECT_EQ(WaitForCycle(info.replies, 0, &cycle), ending.code);
    char detail[BOT_DETAIL_CAPACITY];
    BotLastErrorDetail(detail, sizeof detail);
    EXPECT_NE(std::string(detail).find(ending.words), std::string::npos) << detail;
    // An exact count can be checked once that many scripts have finished. When attempts run until
    // the limit, their number depends on timing, so the other branch asks only for more than two:
    // the first connection and at least two attempts.
    if (ending.connections > 0) {
        ASSERT_TRUE(server.waitForScriptsFinished(ending.connections));
        EXPECT_EQ(server.connectionsAccepted(), ending.connections);
    } else {
        EXPECT_GT(server.connectionsAccepted(), 2);
    }
}

// A bad length ends the link on connection 1 although the limit is 5000 ms, so it is not treated
// as a drop. Where the new server is the trouble, the code stays that of the first drop,
// BOT_CONNECTION_CLOSED, and only the detail tells of the refusal or the wrong peer.
INSTANTIATE_TEST_SUITE_P(
    Endings, ReconnectForGoodTest,
    ::testing::Values(ForGoodCase{"reconnectOff", 0, [](FakeConnection& c) { c.close(); }, [](FakeConnection&) {},
                                  BOT_CONNECTION_CLOSED, 1, "the server closed the connection"},
                      ForGoodCase{"replyOfABadLength", 5000,
                                  [](FakeConnection& c) {
                                      Reply reply;
                                      reply.lengthOverride = 3;
                                      if (c.receiveCommand()) c.send(reply.bytes());
                                      // The connection is held open in silence, so the end must
                                      // come from the malformed reply. A close at this point could
                                      // be reported in its place.
                                      c.stall();
                                  },
                                  [](FakeConnection&) {}, BOT_RECEIVE_FAILED, 1, "length 3"},
                      ForGoodCase{"newLoginRefused", 5000, [](FakeConnection& c) { c.close(); },
                                  [](FakeConnection& c) {
                                      if (c.handshake() && c.receiveCommand())
                                          c.send(withStatus(wire::status::kBotHeldByOther).bytes());
                                      c.stall();
                                  },
                                  BOT_CONNECTION_CLOSED, 2, "refused the login"},
                      ForGoodCase{"newPeerIsNoBotServer", 5000, [](FakeConnection& c) { c.close(); },
                                  [](FakeConnection& c) { c.send(textBytes("HTTP/1.1 400 Bad Request\r\n\r\n")); },
                                  BOT_CONNECTION_CLOSED, 2, "not a bot server"},
                      ForGoodCase{"noNewConnectionWithinTheLimit", 300, [](FakeConnection& c) { c.close(); },
                                  [](FakeConnection& c) { c.close(); }, BOT_CONNECTION_CLOSED, 0,
                                  "no new connection in time"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another client took a bot meanwhile: the refusal is reported and counted,
// the bot is no longer held, and it is not asked for again.
TEST_F(ReconnectTest, BotTakenMeanwhileIsReportedNotFoughtOver) {
    BotSetReconnect(5000);
    Server server([](FakeConnection& c) { c.close(); },
                  [](int connection, std::uint8_t request) -> std::uint8_t {
                      // Only connection 2 refuses bot 1. Connection 3 would grant it, so its
                      // absence from the third log shows that the link no longer asks.
                      return connection == 2 && request == takeBot(1) ? wire::status::kBotHeldByOther : 0;
                  });
    ASSERT_EQ(connectTo(server.fake), BOT_SUCCESS);
    ASSERT_EQ(RequestBot(1), BOT_SUCCESS);
    ASSERT_EQ(RequestBot(4), BOT_SUCCESS);
    server.dropping = 1;
    // Twenty commands leave room for a repeated request to show up. Comparing the log as soon as
    // two requests were in it could miss a third.
    ASSERT_TRUE(waitUntil([&] { return server.commandsOf[2] >= 20; }, 15s, "20 commands on the new connection"));
    EXPECT_EQ(server.log.of(2), (std::vector<std::uint8_t>{takeBot(1), takeBot(4)}));
    BotLinkInfo info = linkInfo();
    EXPECT_EQ(info.reconnects, 1u);
    EXPECT_EQ(info.botsLost, 1u);
    EXPECT_NE(std::string(info.reconnectDetail)
                  .find("take bot 1 again: refused: the bot is held by another client (status 2)"),
              std::string::npos)
        << info.reconnectDetail;

    server.dropping = 2;
    // One request is enough to wait for: bots are asked for again in order of number, so bot 1, if
    // still held, would come before bot 4.
    ASSERT_TRUE(waitUntil([&] { return !server.log.of(3).empty(); }, 15s, "a request on the third connection"));
    EXPECT_EQ(server.log.of(3), (std::vector<std::uint8_t>{takeBot(4)})) << "bot 1 is no longer held";
    info = linkInfo();
    EXPECT_EQ(info.reconnects, 2u);
    // The count runs over the whole link. The second reconnect loses nothing and must neither
    // raise it nor set it back.
    EXPECT_EQ(info.botsLost, 1u);
    EXPECT_EQ(info.endCode, BOT_SUCCESS);
}

// A request whose command went out before the drop cannot know its answer:
// it returns the drop's code, and is not asked again.
TEST_F(ReconnectTest, RequestOutAtTheDropReturnsTheDropsCode) {
    BotSetReconnect(5000);
    std::atomic<int> connections{0};
    RequestLog log;
    FakeServer server([&](FakeConnection& connection) {
        const int number = ++connections;
        if (!connection.handshake()) return;
        connection.replyLoop([&](int, const Command& command) -> std::optional<Reply> {
            // Commands without a request are still answered on connection 1, so Connect succeeds;
            // the first one with a request ends the loop and the script. That request is not
            // logged.
            if (number == 1 && command.requestCode != 0) return std::nullopt;  // drops instead of answering
            log.note(number, command.requestCode);
            return withStatus(command.requestCode != 0 ? grantOf(command.requestCode) : 0);
        });
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    // The call returns the drop's code even though the link itself recovers. Bot 6 was never
    // granted, so the second connection's log must hold bot 7 alone.
    EXPECT_EQ(RequestBot(6), BOT_CONNECTION_CLOSED);
    ASSERT_TRUE(waitUntil([] { return linkInfo().reconnects == 1; }, 15s, "the link to reconnect"));
    EXPECT_EQ(RequestBot(7), BOT_SUCCESS);
    EXPECT_EQ(log.of(2), (std::vector<std::uint8_t>{takeBot(7)}));
}

// In step mode the new connection's requests again go without steps, and a
// stepping caller sees late steps, never an error.
TEST_F(ReconnectTest, StepModeTakesTheBotsAgainWithoutStepsAndStepsGoOn) {
    BotSetReconnect(5000);
    BotSetStepMode(1);
    // Without a pause the steps are not slowed by the pace, and the short limits below measure the
    // outage only.
    BotSetPause(0);
    Server server([](FakeConnection& c) { c.close(); });
    ASSERT_EQ(connectTo(server.fake), BOT_SUCCESS);
    ASSERT_EQ(RequestBot(0), BOT_SUCCESS);
    std::uint64_t cycle = 0;
    ASSERT_EQ(BotStep(5000, &cycle), BOT_SUCCESS);
    server.dropping = 1;
    const ResultCode result = BotStep(200, &cycle);  // its command meets the drop
    EXPECT_TRUE(result == BOT_SUCCESS || result == BOT_WAIT_TIMED_OUT) << BotResultText(result);
    // No BotStep is called while this waits, so the request cannot depend on a new step.
    ASSERT_TRUE(waitUntil([&] { return server.log.of(2).size() == 1; }, 15s, "bot 0 taken again, without a step"));
    EXPECT_EQ(server.log.of(2), (std::vector<std::uint8_t>{takeBot(0)}));
    const std::uint64_t before = cycle;
    ASSERT_TRUE(waitUntil(
        [&] {
            const ResultCode step = BotStep(200, &cycle);
            EXPECT_TRUE(step == BOT_SUCCESS || step == BOT_WAIT_TIMED_OUT) << BotResultText(step);
            // Success alone is not enough: the cycle must also have passed the one known after the
            // drop, which shows a new reply.
            return step == BOT_SUCCESS && cycle > before;
        },
        10s, "a step on the new connection"));
    EXPECT_EQ(linkInfo().reconnects, 1u);
}

// CloseConnection while the attempts go on ends them at once and for good.
TEST_F(ReconnectTest, CloseConnectionDuringTheAttemptsEndsThem) {
    // A minute is longer than the waits of this test together, so the limit cannot be what ends
    // the attempts.
    BotSetReconnect(60000);
    std::atomic<bool> dropNow{false};
    // The first connection drops when told; every later one closes before its
    // greeting, so the attempts go on.
    FakeServer server([&](FakeConnection& connection) {
        if (server.connectionsAccepted() > 1 || !connection.handshake()) return;
        connection.replyLoop([&](int, const Command&) -> std::optional<Reply> {
            if (dropNow) return std::nullopt;
            return withStatus(0);
        });
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    dropNow = true;
    ASSERT_TRUE(waitUntil([&] { return server.connectionsAccepted() >= 4; }, 15s, "repeated attempts"));
    EXPECT_EQ(linkInfo().reconnecting, 1u);
    // During an outage the link still counts as connected, with `reconnecting` set beside it. Code
    // that polls for the end of a link relies on this.
    EXPECT_EQ(linkInfo().connected, 1u);
    // Closing runs on a thread of its own so that its time can be measured against 5 seconds, far
    // below the minute the attempts could still last.
    auto closing = std::async(std::launch::async, [] { CloseConnection(); });
    ASSERT_TRUE(waitUntil([&] { return closing.wait_for(0s) == std::future_status::ready; }, 5s,
                          "CloseConnection to return during the attempts"));
    const BotLinkInfo info = linkInfo();
    EXPECT_EQ(info.connected, 0u);
    EXPECT_EQ(info.reconnecting, 0u);
    EXPECT_EQ(info.endCode, BOT_SUCCESS) << "closed by the caller";
    // After the caller's own close a wait gives BOT_NOT_CONNECTED, whereas a link ended by a drop
    // gives the drop's code.
    EXPECT_EQ(WaitForCycle(info.replies, 0, nullptr), BOT_NOT_CONNECTED);
}

// What the link holds when connection 1 drops decides what connection 2 asks
// for again: bots at both ends of the numbers, taken and given back.
struct HoldingCase {
    // `askedAgain` lists request codes in the order expected on the wire, which is by bot number
    // and not by the order of taking.
    const char* name;
    std::vector<int> taken;
    std::vector<int> givenBack;
    std::vector<std::uint8_t> askedAgain;
};

void PrintTo(const HoldingCase& holding, std::ostream* out) { *out << holding.name; }

class ReconnectHoldingTest : public ReconnectTest, public ::testing::WithParamInterface<HoldingCase> {};

TEST_P(ReconnectHoldingTest, TheNewConnectionAsksForWhatWasHeldAndNothingElse) {
    BotSetReconnect(5000);
    Server server([](FakeConnection& c) { c.close(); });
    ASSERT_EQ(connectTo(server.fake), BOT_SUCCESS);
    for (const int bot : GetParam().taken) ASSERT_EQ(RequestBot(static_cast<std::uint8_t>(bot)), BOT_SUCCESS) << bot;
    for (const int bot : GetParam().givenBack)
        ASSERT_EQ(ReleaseBot(static_cast<std::uint8_t>(bot)), BOT_SUCCESS) << bot;
    server.dropping = 1;
    ASSERT_TRUE(waitUntil([&] { return server.commandsOf[2] >= 20; }, 15s, "20 commands on the new connection"));
    EXPECT_EQ(server.log.of(2), GetParam().askedAgain) << "the requests again on the new connection";
    EXPECT_EQ(linkInfo().botsLost, 0u);
}

// In endsGivenBack bots 0, 3 and 7 are taken and 0 and 7 released, which leaves takeBot(3) alone.
// In takenHighFirst 7 is taken before 0, yet 0 is asked for first.
INSTANTIATE_TEST_SUITE_P(Holdings, ReconnectHoldingTest,
                         ::testing::Values(HoldingCase{"endsGivenBack", {0, 3, 7}, {0, 7}, {takeBot(3)}},
                                           HoldingCase{"endsKept", {0, 3, 7}, {3}, {takeBot(0), takeBot(7)}},
                                           HoldingCase{"takenHighFirst", {7, 0}, {}, {takeBot(0), takeBot(7)}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A request again that the new connection refuses: a bot is lost, the video
// is not a bot.
struct RefusedAgainCase {
    const char* name;
    std::uint8_t refused;  // the request connection 2 refuses
    std::uint8_t status;   // with this status
    std::uint32_t botsLost;
    const char* words;  // in reconnectDetail
};

void PrintTo(const RefusedAgainCase& refused, std::ostream* out) { *out << refused.name; }

class ReconnectRefusedAgainTest : public ReconnectTest, public ::testing::WithParamInterface<RefusedAgainCase> {};

TEST_P(ReconnectRefusedAgainTest, ARefusalAgainIsCountedAsALostBotOnlyForABot) {
    const RefusedAgainCase& refused = GetParam();
    BotSetReconnect(5000);
    Server server([](FakeConnection& c) { c.close(); },
                  [&refused](int connection, std::uint8_t request) -> std::uint8_t {
                      // The refusal is tied to connection 2, so the same request is granted on
                      // connection 1 and the bot or video is really held when the drop comes.
                      return connection == 2 && request == refused.refused ? refused.status : 0;
                  });
    ASSERT_EQ(connectTo(server.fake), BOT_SUCCESS);
    ASSERT_EQ(RequestBot(2), BOT_SUCCESS);
    ASSERT_EQ(StartVideo(), BOT_SUCCESS);
    server.dropping = 1;
    ASSERT_TRUE(waitUntil([&] { return server.commandsOf[2] >= 20; }, 15s, "20 commands on the new connection"));
    // The list is the same in both cases: a refused bot does not keep the link from asking for the
    // video afterwards.
    EXPECT_EQ(server.log.of(2), (std::vector<std::uint8_t>{takeBot(2), wire::kRequestVideo}));
    const BotLinkInfo info = linkInfo();
    EXPECT_EQ(info.reconnects, 1u);
    EXPECT_EQ(info.botsLost, refused.botsLost) << "bots lost: a refused video is none";
    EXPECT_NE(std::string(info.reconnectDetail).find(refused.words), std::string::npos) << info.reconnectDetail;
}

INSTANTIATE_TEST_SUITE_P(Refusals, ReconnectRefusedAgainTest,
                         ::testing::Values(RefusedAgainCase{"video", wire::kRequestVideo,
                                                            wire::status::kVideoUnavailable, 0,
                                                            "start video again: refused"},
                                           RefusedAgainCase{"bot", takeBot(2), wire::status::kBotHeldByOther, 1,
                                                            "take bot 2 again: refused"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every refusal of a new connection's login ends the link: not one command
// more goes to that server, and the link closes the connection.
struct RefusalCase {
    const char* name;
    std::uint8_t status;
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

class ReconnectLoginRefusedTest : public ReconnectTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ReconnectLoginRefusedTest, NoCommandFollowsTheRefusal) {
    BotSetReconnect(5000);
    std::atomic<int> connections{0};
    std::atomic<int> afterRefusal{0};
    FakeServer server([&](FakeConnection& connection) {
        const int number = ++connections;
        if (!connection.handshake()) return;
        if (number == 1) {
            answerThree(connection);
            connection.close();
            return;
        }
        // The first command of a new connection is its login, so this status refuses it. The loop
        // that follows runs until the link closes its side, counting whatever still arrives.
        if (!connection.receiveCommand() || !connection.send(withStatus(GetParam().status).bytes())) return;
        while (connection.receiveCommand()) ++afterRefusal;
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    // The second script can finish only when no more commands can be received, so its finishing in
    // time is the proof that the link closed. It also makes the counter below final.
    EXPECT_TRUE(server.waitForScriptsFinished(2, 5s)) << "the link closes the connection that refused its login";
    EXPECT_EQ(afterRefusal.load(), 0) << "commands sent to the server after it refused the login";
    EXPECT_TRUE(waitUntil([] { return linkInfo().connected == 0; }, 5s, "the link to end"));
    EXPECT_EQ(server.connectionsAccepted(), 2);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ReconnectLoginRefusedTest,
                         ::testing::Values(RefusalCase{"botHeldByOther", wire::status::kBotHeldByOther},
                                           RefusalCase{"notHolder", wire::status::kNotHolder},
                                           RefusalCase{"videoUnavailable", wire::status::kVideoUnavailable},
                                           RefusalCase{"unknownRequest", wire::status::kUnknownRequest}),
                         [](const auto& info) { return std::string(info.param.name); });

// Short back-offs, so that their growth shows within a short test.
LinkLimits shortBackoffs() {
    // Starts from a copy of the limits in force, so everything but the two back-offs keeps its
    // value.
    LinkLimits limits = linkState().limits;
    limits.firstBackoff = 20ms;
    limits.longestBackoff = 160ms;
    return limits;
}

// The waits before the attempts of an outage, by the documented rule: none
// before the first, then the first back-off, doubling up to the longest.
std::vector<std::chrono::milliseconds> backoffs(const LinkLimits& limits, std::size_t count) {
    // With 20 ms and 160 ms, a count of 6 gives 0, 20, 40, 80, 160, 160. The list starts with the
    // zero, so a count of 0 still returns one entry.
    std::vector<std::chrono::milliseconds> waits{0ms};
    while (waits.size() < count)
        waits.push_back(waits.size() == 1 ? limits.firstBackoff : std::min(waits.back() * 2, limits.longestBackoff));
    return waits;
}

// Accepts connections and notes when each came; script runs each.
class NotingServer {
public:
    explicit NotingServer(std::function<void(FakeConnection&, int connection)> script)
        : fake([this, script](FakeConnection& connection) {
              int number = 0;
              {
                  // The lock covers only the noting. Held during the script, it would block
                  // accepted() for as long as the connection lasts.
                  std::lock_guard<std::mutex> guard(lock_);
                  accepted_.push_back(std::chrono::steady_clock::now());
                  number = static_cast<int>(accepted_.size());
              }
              script(connection, number);
          }) {}

    std::vector<std::chrono::steady_clock::time_point> accepted() const {
        std::lock_guard<std::mutex> guard(lock_);
        return accepted_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::chrono::steady_clock::time_point> accepted_;

public:
    FakeServer fake;  // last: its thread notes into the members above
};

// A server that takes every connection and drops it after one reply: each
// drop comes soon after the connection was made, so the back-off grows on.
TEST_F(ReconnectTest, ConnectionsThatDropSoonDoNotResetTheBackoff) {
    linkState().limits = shortBackoffs();
    BotSetReconnect(5000);
    NotingServer server([](FakeConnection& connection, int) {
        if (connection.handshake() && connection.receiveCommand()) connection.send(withStatus(0).bytes());
        connection.close();
    });
    ASSERT_EQ(connectTo(server.fake), BOT_SUCCESS);
    constexpr std::size_t kConnections = 7;
    ASSERT_TRUE(waitUntil([&] { return server.accepted().size() >= kConnections; }, 15s, "seven connections"));
    const auto accepted = server.accepted();
    // Seven connections have six gaps between them, so six waits are needed: the first gap is
    // checked against 0 ms and the last against 160 ms.
    const auto waits = backoffs(linkState().limits, kConnections - 1);
    for (std::size_t connection = 1; connection < kConnections; ++connection) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(accepted[connection] - accepted[connection - 1]);
        // Only a lower bound, so a slow machine cannot fail it. A back-off that started afresh
        // after each drop would leave the later gaps too short.
        EXPECT_GE(gap, waits[connection - 1]) << "between connections " << connection << " and " << connection + 1;
    }
    const BotLinkInfo info = linkInfo();
    // Seven connections are six new ones, but the last may not have had its reply yet, so five are
    // certain.
    EXPECT_GE(info.reconnects, kConnections - 2) << "each new connection that replied counts";
    // The server keeps accepting meanwhile. Its count is read again after `info` was taken, so it
    // cannot lag behind the reconnects.
    EXPECT_LE(info.reconnects, server.accepted().size() - 1);
    EXPECT_EQ(info.reconnectCode, BOT_CONNECTION_CLOSED) << BotResultText(info.reconnectCode);
    EXPECT_NE(std::string(info.reconnectDetail).find("connection(s) in a row dropped within"), std::string::npos)
        << info.reconnectDetail;
}

// A server down for a while is found again within about the longest back-off
// of its return: the waits stop growing there.
TEST_F(ReconnectTest, AServerBackAfterAnOutageIsFoundWithinTheLongestBackoff) {
    linkState().limits = shortBackoffs();
    // Leaving out the time each attempt takes, capped waits put attempts at 0, 20, 60, 140, 300 ms
    // and then every 160, up to 1260 and 1420, the last just after the return. Uncapped doubling
    // would try at 1260 and next at 2540, some 1140 ms after the return and beyond the 660
    // allowed.
    constexpr std::chrono::milliseconds kDown{1400};
    constexpr std::chrono::milliseconds kSlack{500};  // for a loaded machine; well below the next uncapped wait
    BotSetReconnect(10000);
    std::atomic<bool> dropNow{false};
    // Until the drop this lies in the far future, so by time alone the server counts as down. The
    // first connection gets through because the script also asks for more than one accepted.
    std::atomic<std::int64_t> upAtNs{INT64_MAX};
    const auto now = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
    FakeServer server([&](FakeConnection& connection) {
        if (now() < upAtNs.load() && server.connectionsAccepted() > 1) return;  // down: closed before the greeting
        if (!connection.handshake()) return;
        connection.replyLoop([&](int, const Command&) -> std::optional<Reply> {
            if (!dropNow) return withStatus(0);
            // The return time is set before the loop ends, so the attempts that follow find the
            // server down. Clearing dropNow then keeps the connection made after the return from
            // dropping in turn.
            upAtNs = now() + std::chrono::steady_clock::duration(kDown).count();
            dropNow = false;
            return std::nullopt;
        });
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    dropNow = true;
    ASSERT_TRUE(waitUntil([] { return linkInfo().reconnects == 1; }, 15s, "the link to reconnect"));
    const auto foundAfterReturn = std::chrono::steady_clock::duration(now() - upAtNs.load());
    EXPECT_LT(foundAfterReturn, linkState().limits.longestBackoff + kSlack)
        << "found again " << std::chrono::duration_cast<std::chrono::milliseconds>(foundAfterReturn).count()
        << " ms after the server's return";
    EXPECT_GT(server.connectionsAccepted(), 5) << "attempts while the server was down";
}

// The wait between attempts ends when CloseConnection wakes it, however long it was.
TEST(ReconnectWaitTest, WakeEndsALongWait) {
    ReconnectWait wait;
    std::atomic<bool> stop{false};
    auto sleeping = std::async(std::launch::async,
                               [&] { return wait.sleepFor(std::chrono::hours(1), [&] { return stop.load(); }); });
    // The other thread may not be asleep yet. With `stop` set before the wake, a thread that
    // starts late finds its condition already true; the other order could wake it while the
    // condition still said to go on.
    stop = true;
    wait.wake();
    ASSERT_TRUE(waitUntil([&] { return sleeping.wait_for(0s) == std::future_status::ready; }, 10s, "the wait to end"));
    // The result is fetched only once the future is ready, so get() does not block here.
    EXPECT_FALSE(sleeping.get()) << "a woken wait says it was stopped";
}

}  // namespace
}  // namespace testing_support
