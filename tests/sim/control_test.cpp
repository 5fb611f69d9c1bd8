// The control channel: JSON lines on loopback that place bots and the ball,
// reset, pause, step and report the state, and make faults for one client;
// each shows in what the clients see.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "sim/game/control.h"
#include "sim/world/json_reader.h"
#include "sim/transport/server.h"
#include "tests/support/botsim_process.h"
#include "tests/support/control_client.h"
#include "tests/support/raw_client.h"
#include "tests/support/wait_until.h"

namespace {

using namespace sim_testing;

// Starts a botsim of its own for each test, in lockstep and with both ports given as 0, then opens
// a control connection to it. That connection is number 0 in botsim's log, so the first one a test
// opens itself is number 1.
class ControlTest : public ::testing::Test {
protected:
    ControlTest() : ControlTest({}) {}
    // Lets a derived fixture add options. botsim_ has to be running before its control port can be
    // asked for, so the connection is made in the body, which is why control_ is optional.
    explicit ControlTest(const std::vector<std::string>& moreArguments)
        : botsim_(withArguments({"--port", "0", "--lockstep", "--control", "0"}, moreArguments)) {
        controlPort_ = controlPortOf(botsim_);
        control_.emplace(controlPort_);
    }

    // Static because it runs in the initializer list, before the members are built.
    static std::vector<std::string> withArguments(std::vector<std::string> arguments,
                                                  const std::vector<std::string>& more) {
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    // Declared before control_, so that it is built first and destroyed last: the control
    // connection goes before the process it talks to.
    BotsimProcess botsim_;
    std::uint16_t controlPort_ = 0;
    std::optional<Control> control_;
};

TEST_F(ControlTest, PlacesBotsAndTheBallWhereClientsSeeThem) {
    RawClient client(botsim_.port());
    ASSERT_TRUE(client.logIn("Placed", "1"));
    control_->expectOk({{"cmd", "place_bot"}, {"bot", 3}, {"x", 1500}, {"y", 700}, {"angle", 1.0}});
    control_->expectOk({{"cmd", "place_ball"}, {"x", 2000}, {"y", 300}, {"vx", 1000}, {"vy", 0}});
    // The client holds no bot, yet sees bot 3 where it was placed. The ball goes from 2000 to 2010
    // in the one step this exchange makes, and with vy 0 its y stays 300.
    const RawReply reply = *client.exchange();  // one step: the ball rolls about 10 mm
    EXPECT_EQ(reply.x(3), 1500);
    EXPECT_EQ(reply.y(3), 700);
    EXPECT_NEAR(reply.angle(3), 1.0, 1e-6);
    EXPECT_EQ(reply.ballX(), 2010);
    EXPECT_EQ(reply.ballY(), 300);
}

TEST_F(ControlTest, PauseHoldsTheWorldAndStepMovesItOnExactly) {
    RawClient client(botsim_.port());
    ASSERT_TRUE(client.logIn("Paused", "1"));
    // Claims bot 0 and drives it in the same exchange; from its start at 400 one step takes it to
    // 402.
    ASSERT_EQ(client.exchange({0x09}, wire::kRequestBotBase)->x(0), 402);
    control_->expectOk({{"cmd", "pause"}});
    // Not paused, ten such commands would have taken the bot on to 422.
    for (int cycle = 0; cycle < 10; ++cycle) ASSERT_EQ(client.exchange({0x09})->x(0), 402);
    control_->expectOk({{"cmd", "step"}, {"count", 25}});
    // Still paused, so this exchange shows the world without moving it: 25 steps of 2 from 402
    // make 452. After the resume below an exchange is a step again, hence 454.
    EXPECT_EQ(client.exchange({0x09})->x(0), 452);
    control_->expectOk({{"cmd", "resume"}});
    EXPECT_EQ(client.exchange({0x09})->x(0), 454);
}

TEST_F(ControlTest, ResetBringsBackTheScenarioWhileClientsStay) {
    RawClient client(botsim_.port());
    ASSERT_TRUE(client.logIn("Reset", "1"));
    ASSERT_EQ(client.exchange({}, wire::kRequestBotBase)->status(), wire::status::kBotGranted);
    control_->expectOk({{"cmd", "place_bot"}, {"bot", 0}, {"x", 2000}, {"y", 1000}});
    control_->expectOk({{"cmd", "reset"}});
    // No drive is sent, so the step this exchange makes leaves bot 0 where the reset put it.
    const RawReply reply = *client.exchange();
    EXPECT_EQ(reply.x(0), 400);
    EXPECT_EQ(reply.y(0), 400);
    EXPECT_EQ(client.exchange({}, wire::kRequestBotBase)->status(), wire::status::kBotGranted) << "still its bot";
}

TEST_F(ControlTest, StateHasEveryBotTheBallHoldersAndCycles) {
    RawClient client(botsim_.port());
    ASSERT_TRUE(client.logIn("State", "1"));
    // Asks for bot 2, the request code being the base plus the bot's number, and drives it with
    // the third byte. Two exchanges by the one client in lockstep give the 2 steps and 2 cycles
    // checked below.
    ASSERT_TRUE(client.exchange({0, 0, 0x09}, wire::kRequestBotBase + 2));
    ASSERT_TRUE(client.exchange({0, 0, 0x09}));
    const Json state = control_->ask({{"cmd", "state"}});
    ASSERT_EQ(state.value("ok", false), true) << state.dump();
    ASSERT_EQ(state["bots"].size(), wire::kBotCount);
    EXPECT_EQ(state["bots"][0]["x"], 400.0);
    EXPECT_EQ(state["bots"][2]["drive"], 0x09);
    EXPECT_EQ(state["ball"]["x"], 1000.0);
    EXPECT_EQ(state["steps"], 2);
    EXPECT_EQ(state["holders"][2], 1);
    EXPECT_TRUE(state["holders"][0].is_null());
    ASSERT_EQ(state["clients"].size(), 1u);
    EXPECT_EQ(state["clients"][0]["id"], 1);
    EXPECT_EQ(state["clients"][0]["cycles"], 2);
    EXPECT_EQ(state["paused"], false);
}

// Sixteen video clients that never pause are all ready at once, round after
// round; a round serves no more of them than its cap.
TEST_F(ControlTest, StateShowsNoRoundServedMoreVideoClientsThanItsCap) {
    constexpr int kViewers = 16;
    constexpr int kCycles = 100;
    // Each viewer counts in its own element, read after the joins. One that fails to log in, to
    // start video or to get a reply stops early, and its low count fails the check below.
    std::vector<int> served(kViewers, 0);
    std::vector<std::thread> viewers;
    for (int i = 0; i < kViewers; ++i)
        viewers.emplace_back([&, i] {
            RawClient client(botsim_.port());
            if (!client.logIn("Viewer" + std::to_string(i), "1")) return;
            const auto started = client.exchange({}, wire::kRequestVideo);
            if (!started || started->status() != wire::status::kVideoStarted) return;
            while (served[i] < kCycles && client.exchange()) ++served[i];
        });
    for (std::thread& viewer : viewers) viewer.join();
    for (int i = 0; i < kViewers; ++i) ASSERT_EQ(served[i], kCycles) << "viewer " << i;
    const Json state = control_->ask({{"cmd", "state"}});
    ASSERT_TRUE(state.contains("most_video_served_in_a_round")) << state.dump();
    // Read after the viewers have finished, so it has to be the highest count botsim has kept, not
    // that of the current round. The lower bound of 1 rules out a counter that stayed at 0.
    const std::size_t most = state["most_video_served_in_a_round"];
    EXPECT_GE(most, 1u);
    EXPECT_LE(most, Server::kVideoServedPerRound);
}

TEST_F(ControlTest, FaultsForOneClientLeaveTheOthersAlone) {
    // A receive limit of 300 ms, far below the stall of 2000 ms, makes the stall show as a missing
    // reply. The victim logs in first and is client 1 in the requests below.
    RawClient victim(botsim_.port(), 300ms);
    ASSERT_TRUE(victim.logIn("Victim", "1"));
    RawClient other(botsim_.port());
    ASSERT_TRUE(other.logIn("Other", "2"));
    ASSERT_TRUE(victim.exchange());  // both logged in by now
    ASSERT_TRUE(other.exchange());

    // Its next command is answered with status 1; the one after as usual.
    control_->expectOk({{"cmd", "fail_next"}, {"client", 1}});
    EXPECT_EQ(victim.exchange()->status(), wire::status::kShutdown);
    EXPECT_EQ(other.exchange()->status(), wire::status::kNone);
    EXPECT_EQ(victim.exchange()->status(), wire::status::kNone);

    // Its replies wait; the other's do not.
    control_->expectOk({{"cmd", "stall"}, {"client", 1}, {"ms", 2000}});
    EXPECT_FALSE(victim.exchange()) << "answered within 300 ms of a stall of 2 s";
    EXPECT_TRUE(other.exchange());
    std::optional<RawReply> late;
    // The command went out with the exchange that timed out, so this just waits for the reply
    // still owed and sends no other. 30 tries of 300 ms give about 9 s, well over the 2 s of the
    // stall.
    for (int tries = 0; tries < 30 && !late; ++tries) late = victim.receiveReply();
    EXPECT_TRUE(late) << "the reply after the stall";

    // Closed: the other stays.
    control_->expectOk({{"cmd", "close"}, {"client", 1}});
    EXPECT_TRUE(victim.closedByServer(5s));
    EXPECT_TRUE(other.exchange());
    EXPECT_TRUE(botsim_.waitForLine(std::regex(R"(client 1 out \(closed by the control channel\))")));
}

// A stall past the idle limit is botsim's own doing: the client that waits
// it out is not dropped for silence, gets its reply and is served on.
TEST_F(ControlTest, AClientStalledPastTheIdleLimitGetsItsReplyAndStays) {
    // The client has to wait longer than the stall itself, or it would give up first; hence the
    // further idle limit added to its own.
    constexpr auto kStall = Server::kIdleLimit + 2s;
    RawClient stalled(botsim_.port(), kStall + Server::kIdleLimit);
    ASSERT_TRUE(stalled.logIn("Stalled", "1"));
    ASSERT_TRUE(stalled.exchange());
    control_->expectOk({{"cmd", "stall"}, {"client", 1}, {"ms", std::chrono::milliseconds(kStall).count()}});
    // The first exchange spans the whole stall; the second shows that the connection is still
    // served once the stall is over.
    EXPECT_TRUE(stalled.exchange()) << botsim_.output();
    EXPECT_TRUE(stalled.exchange()) << botsim_.output();
    EXPECT_EQ(botsim_.output().find("client 1 out"), std::string::npos) << botsim_.output();
}

// error is compared whole with the answer's "error" text: the field at fault, a colon and the
// reason, or the reason alone when the line as a whole is wrong.
struct BadRequest {
    const char* name;
    const char* line;
    const char* error;
};

class ControlRequests : public ControlTest, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(ControlRequests, AreRefusedWithTheReasonAndTheChannelStaysOpen) {
    const std::string answer = control_->askLine(GetParam().line);
    ASSERT_FALSE(answer.empty());
    const Json parsed = Json::parse(answer);
    // The default is the opposite of what is expected, so an answer without "ok" fails. The next
    // request goes over the same connection and shows that it is still open.
    EXPECT_EQ(parsed.value("ok", true), false) << answer;
    EXPECT_EQ(parsed.value("error", ""), GetParam().error) << answer;
    EXPECT_EQ(control_->ask({{"cmd", "state"}}).value("ok", false), true);
}

// No game client is connected in these tests. So "noSuchClient" fails on a number that is itself
// in range, and "textForNumber" shows that the type of ms is checked before client 1 is looked
// for.
INSTANTIATE_TEST_SUITE_P(
    Requests, ControlRequests,
    ::testing::Values(
        BadRequest{"notJson", "place the bot", "not a JSON object"},
        BadRequest{"notAnObject", "[1]", "expected a JSON object"},
        BadRequest{"noCommand", R"({"bot": 1})", "cmd: missing"},
        BadRequest{"unknownCommand", R"({"cmd": "fly"})", "cmd: unknown command \"fly\""},
        BadRequest{"botOutOfRange", R"({"cmd": "place_bot", "bot": 8, "x": 1, "y": 1})", "bot: out of range"},
        BadRequest{"outsideTheArena", R"({"cmd": "place_ball", "x": 5000, "y": 1})", "x: out of range"},
        BadRequest{"tooManySteps", R"({"cmd": "step", "count": 1000000})", "count: out of range"},
        BadRequest{"noSuchClient", R"({"cmd": "close", "client": 99})", "client: not connected"},
        BadRequest{"textForNumber", R"({"cmd": "stall", "client": 1, "ms": "long"})", "ms: expected a whole number"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ControlTest, ALineLongerThanTheLimitClosesOnlyThatConnection) {
    Control greedy(controlPort_);
    // 8000 characters are over the limit, and the empty answer means that none came. A list of
    // about 4000 characters, in the table below, is still answered with a reason.
    EXPECT_EQ(greedy.askLine(std::string(8000, 'x')), "");
    EXPECT_TRUE(botsim_.waitForLine(std::regex(R"(control connection 1 closed)")));
    EXPECT_EQ(control_->ask({{"cmd", "state"}}).value("ok", false), true);
}

// Lines a hostile or careless peer may send: each is refused with its
// reason on that connection, which stays open, and the game clients are
// served on.
struct HostileLine {
    // line and error are strings, not pointers to characters, because some are put together at run
    // time and one line holds a zero byte in its middle.
    const char* name;
    std::string line;
    std::string error;
};

class HostileControlLines : public ControlTest, public ::testing::WithParamInterface<HostileLine> {};

// Tries three things after the bad line: its own answer, a further request on the same control
// connection, and an exchange by a game client that logged in beforehand.
TEST_P(HostileControlLines, AreRefusedAndEveryoneStaysConnected) {
    RawClient client(botsim_.port());
    ASSERT_TRUE(client.logIn("Bystander", "1"));
    ASSERT_TRUE(client.exchange());
    const std::string answer = control_->askLine(GetParam().line);
    ASSERT_FALSE(answer.empty()) << "no answer; botsim said:\n" << botsim_.output();
    const Json parsed = Json::parse(answer);
    EXPECT_EQ(parsed.value("ok", true), false) << answer;
    EXPECT_EQ(parsed.value("error", ""), GetParam().error) << answer;
    EXPECT_EQ(control_->ask({{"cmd", "state"}}).value("ok", false), true) << "the control connection after it";
    EXPECT_TRUE(client.exchange()) << "the game client after it";
}

// Puts inner between depth openings and as many closings: nested("[", "", "]", 2) is "[[]]".
std::string nested(const std::string& open, const std::string& inner, const std::string& close, std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

std::string repeated(const std::string& part, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += part;
    return text;
}

// One level more than the reader takes.
const std::size_t kTooDeep = json_reader::kMaxDepth + 1;

// Errors inside a line name the path to the fault: "extra[1].a" is key a in the second element of
// extra, refused although state has no use for the field. With nesting, the first level too deep
// is named, which lies kMaxDepth steps from the top. The largest unsigned 64-bit number still
// counts as whole and is out of range; a longer one is no whole number at all. "nulByte" gives its
// length, 17, since a string made from the literal alone would end at the zero byte.
const HostileLine kHostileLines[] = {
    {"overflow", R"({"cmd": "place_ball", "x": 1e400, "y": 1})", "x: number overflow parsing '1e400'"},
    {"negativeOverflow", R"({"cmd": "step", "count": -1e999})", "count: number overflow parsing '-1e999'"},
    {"overflowInAnIgnoredField", R"({"cmd": "state", "extra": [1, {"a": 1e400}]})",
     "extra[1].a: number overflow parsing '1e400'"},
    {"overflowAlone", "1e400", "number overflow parsing '1e400'"},
    {"integerBeyond64Bits", R"({"cmd": "close", "client": 123456789012345678901234567890})",
     "client: expected a whole number"},
    {"largestUnsigned", R"({"cmd": "close", "client": 18446744073709551615})", "client: out of range"},
    {"fractionForWhole", R"({"cmd": "place_bot", "bot": 0.5, "x": 1, "y": 1})", "bot: expected a whole number"},
    {"textForNumber", R"({"cmd": "place_bot", "bot": "0", "x": 1, "y": 1})", "bot: expected a whole number"},
    {"nullForNumber", R"({"cmd": "place_ball", "x": null, "y": 1})", "x: expected a number"},
    {"objectForNumber", R"({"cmd": "place_ball", "x": {"x": 1}, "y": 1})", "x: expected a number"},
    {"listForCommand", R"({"cmd": ["state"]})", "cmd: missing"},
    {"hugeListForNumber", R"({"cmd": "place_bot", "bot": [)" + repeated("0,", 1500) + "0]}",
     "bot: expected a whole number"},
    {"hugeList", "[" + repeated("0,", 2000) + "0]", "expected a JSON object"},
    {"deepLists", nested("[", "", "]", 2000),
     repeated("[0]", json_reader::kMaxDepth) + ": nested deeper than " + std::to_string(json_reader::kMaxDepth) +
         " levels"},
    {"deepObjects", R"({"cmd": "state", "a": )" + nested(R"({"a": )", "1", "}", kTooDeep) + "}",
     "a" + repeated(".a", json_reader::kMaxDepth - 1) + ": nested deeper than " +
         std::to_string(json_reader::kMaxDepth) + " levels"},
    {"text", R"("state")", "expected a JSON object"},
    {"number", "42", "expected a JSON object"},
    {"null", "null", "expected a JSON object"},
    {"empty", "", "not a JSON object"},
    {"twoObjects", R"({"cmd": "state"} {"cmd": "state"})", "not a JSON object"},
    {"invalidUtf8", "{\"cmd\": \"\xff\"}", "not a JSON object"},
    {"loneSurrogate", R"({"cmd": "\ud800"})", "not a JSON object"},
    {"nulByte", std::string("{\"cmd\": \"st\0ate\"}", 17), "not a JSON object"},
};

INSTANTIATE_TEST_SUITE_P(Lines, HostileControlLines, ::testing::ValuesIn(kHostileLines),
                         [](const auto& info) { return info.param.name; });

// Control connections follow the rules of game clients: a line completes
// within a limit, a silent connection is closed, and a newcomer takes the
// place of the idlest.
TEST_F(ControlTest, ANewcomerTakesThePlaceOfTheIdlestWhenAllAreTaken) {
    std::vector<std::unique_ptr<Control>> idle;
    // Counts from 1 because the fixture's connection already holds one place; together they fill
    // all kMaxConnections.
    for (std::size_t i = 1; i < control::kMaxConnections; ++i) idle.push_back(std::make_unique<Control>(controlPort_));
    // Numbers start at 0, so the last connection is kMaxConnections - 1. Waiting for its line
    // makes sure that all places are taken before the newcomer arrives.
    ASSERT_TRUE(botsim_.waitForLine(
        std::regex("control connection " + std::to_string(control::kMaxConnections - 1) + " opened")));
    // The fixture's connection was opened first, so without this request it would be the one to
    // go. Now it is idle.front(), connection 1, that has been silent for longest.
    control_->expectOk({{"cmd", "state"}});  // the fixture's connection is not the idlest now

    Control newcomer(controlPort_);
    EXPECT_EQ(newcomer.ask({{"cmd", "state"}}).value("ok", false), true) << botsim_.output();
    EXPECT_TRUE(idle.front()->closedWithin(5s)) << "the connection silent for longest";
    EXPECT_TRUE(botsim_.waitForLine(std::regex(R"(control connection 1 closed \(to make room: silent for longest)")))
        << botsim_.output();
    control_->expectOk({{"cmd", "state"}});
    // The newest of the idle ones is still served: making room cost one connection, not all the
    // silent ones.
    EXPECT_EQ(idle.back()->ask({{"cmd", "state"}}).value("ok", false), true);
}

TEST_F(ControlTest, ALineDribbledSlowerThanTheLimitClosesTheConnection) {
    Control dribbler(controlPort_);
    // 29 characters, 40 spaces and 3 more make 72 bytes, so at 500 ms a byte the line takes 36 s.
    // The newline comes last, and until then the request is not complete.
    const std::string line = R"({"cmd": "state", "padding": ")" + std::string(40, ' ') + "\"}\n";
    const auto started = std::chrono::steady_clock::now();
    bool closed = false;
    // A byte every 500 ms: the line would take longer than the limit.
    ASSERT_GT(std::chrono::milliseconds(500) * line.size(), control::kLineLimit * 2);
    for (std::size_t i = 0; i < line.size() && !closed; ++i) {
        dribbler.send(line.substr(i, 1));
        // Waits out the 500 ms between bytes and watches for the close at the same time.
        closed = dribbler.closedWithin(500ms);
    }
    EXPECT_TRUE(closed) << "still open after the whole line";
    // Bytes keep coming, so the limit has to run from the start of the line and not afresh from
    // each byte; 2 s are allowed on top. The reason in the log tells this close from one for
    // silence.
    EXPECT_LT(std::chrono::steady_clock::now() - started, control::kLineLimit + 2s);
    EXPECT_TRUE(botsim_.waitForLine(std::regex(R"(control connection 1 closed \(a request line not ended in time\))")))
        << botsim_.output();
    control_->expectOk({{"cmd", "state"}});
}

// The idle limit set on the command line, short so that the test need not
// wait out the default one.
class ControlIdleLimitTest : public ControlTest {
protected:
    // Static, since it is used for the base class's argument before this object's own members
    // exist. The option gets the bare count of seconds, "1".
    static constexpr auto kIdleLimit = 1s;
    ControlIdleLimitTest() : ControlTest({"--control-idle-limit", std::to_string(kIdleLimit.count())}) {}
};

TEST_F(ControlIdleLimitTest, ASilentConnectionIsClosedAfterTheIdleLimit) {
    Control silent(controlPort_);
    // Taken before the request is sent, so the time measured covers the whole silence and cannot
    // come out shorter than the limit just because the answer was slow.
    const auto asked = std::chrono::steady_clock::now();
    silent.expectOk({{"cmd", "state"}});
    // The 5 s on top leave room for a slow machine; the check that follows holds the other side,
    // that the close did not come early.
    ASSERT_TRUE(silent.closedWithin(kIdleLimit + 5s)) << "still open well past the idle limit";
    EXPECT_GE(std::chrono::steady_clock::now() - asked, kIdleLimit) << "closed before the idle limit";
    EXPECT_TRUE(botsim_.waitForLine(std::regex(R"(control connection 1 closed \(silent too long\))")))
        << botsim_.output();
}

}  // namespace
