// The control channel: JSON lines on loopback that place bots and the ball,
// reset, pause, step and report the state, and make faults for one client;
// each shows in what the clients see.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/botsim_process.h"
#include "tests/support/control_client.h"
#include "tests/support/raw_client.h"

namespace {

using namespace sim_testing;

class ControlTest : public ::testing::Test {
protected:
    ControlTest() : botsim_({"--port", "0", "--lockstep", "--control", "0"}) {
        controlPort_ = controlPortOf(botsim_);
        control_.emplace(controlPort_);
    }

    BotsimProcess botsim_;
    std::uint16_t controlPort_ = 0;
    std::optional<Control> control_;
};

TEST_F(ControlTest, PlacesBotsAndTheBallWhereClientsSeeThem) {
    RawClient client(botsim_.port());
    ASSERT_TRUE(client.logIn("Placed", "1"));
    control_->expectOk({{"cmd", "place_bot"}, {"bot", 3}, {"x", 1500}, {"y", 700}, {"angle", 1.0}});
    control_->expectOk({{"cmd", "place_ball"}, {"x", 2000}, {"y", 300}, {"vx", 1000}, {"vy", 0}});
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
    ASSERT_EQ(client.exchange({0x09}, wire::kRequestBotBase)->x(0), 402);
    control_->expectOk({{"cmd", "pause"}});
    for (int cycle = 0; cycle < 10; ++cycle) ASSERT_EQ(client.exchange({0x09})->x(0), 402);
    control_->expectOk({{"cmd", "step"}, {"count", 25}});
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
    const RawReply reply = *client.exchange();
    EXPECT_EQ(reply.x(0), 400);
    EXPECT_EQ(reply.y(0), 400);
    EXPECT_EQ(client.exchange({}, wire::kRequestBotBase)->status(), wire::status::kBotGranted) << "still its bot";
}

TEST_F(ControlTest, StateHasEveryBotTheBallHoldersAndCycles) {
    RawClient client(botsim_.port());
    ASSERT_TRUE(client.logIn("State", "1"));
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

TEST_F(ControlTest, FaultsForOneClientLeaveTheOthersAlone) {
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
    for (int tries = 0; tries < 30 && !late; ++tries) late = victim.receiveReply();
    EXPECT_TRUE(late) << "the reply after the stall";

    // Closed: the other stays.
    control_->expectOk({{"cmd", "close"}, {"client", 1}});
    EXPECT_TRUE(victim.closedByServer(5s));
    EXPECT_TRUE(other.exchange());
    EXPECT_TRUE(botsim_.waitForLine(std::regex(R"(client 1 out \(closed by the control channel\))")));
}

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
    EXPECT_EQ(parsed.value("ok", true), false) << answer;
    EXPECT_EQ(parsed.value("error", ""), GetParam().error) << answer;
    EXPECT_EQ(control_->ask({{"cmd", "state"}}).value("ok", false), true);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ControlRequests,
    ::testing::Values(BadRequest{"notJson", "place the bot", "not a JSON object"},
                      BadRequest{"notAnObject", "[1]", "expected a JSON object"},
                      BadRequest{"noCommand", R"({"bot": 1})", "cmd: missing"},
                      BadRequest{"unknownCommand", R"({"cmd": "fly"})", "cmd: unknown command \"fly\""},
                      BadRequest{"botOutOfRange", R"({"cmd": "place_bot", "bot": 8, "x": 1, "y": 1})", "bot: out of range"},
                      BadRequest{"outsideTheArena", R"({"cmd": "place_ball", "x": 5000, "y": 1})", "x: out of range"},
                      BadRequest{"tooManySteps", R"({"cmd": "step", "count": 1000000})", "count: out of range"},
                      BadRequest{"noSuchClient", R"({"cmd": "close", "client": 99})", "client: not connected"},
                      BadRequest{"textForNumber", R"({"cmd": "stall", "client": 1, "ms": "long"})",
                                 "ms: expected a whole number"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ControlTest, ALineLongerThanTheLimitClosesOnlyThatConnection) {
    Control greedy(controlPort_);
    EXPECT_EQ(greedy.askLine(std::string(8000, 'x')), "");
    EXPECT_TRUE(botsim_.waitForLine(std::regex(R"(control connection 1 closed)")));
    EXPECT_EQ(control_->ask({{"cmd", "state"}}).value("ok", false), true);
}

}  // namespace
