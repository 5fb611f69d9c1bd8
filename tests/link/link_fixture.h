// The fixture of the link's suites: short time limits, and a link that is
// closed, unhooked and back at its default pause after every test.
#pragma once

#include <gtest/gtest.h>

#include "botlink/botlink.h"
#include "link/link_state.h"
#include "tests/support/fake_server.h"
#include "tests/support/skip.h"

namespace testing_support {

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { linkState().limits = LinkLimits{1000ms, 1000ms}; }
    void TearDown() override {
        SetCycleHook(nullptr, nullptr);
        CloseConnection();
        BotSetPause(BOT_DEFAULT_PAUSE_US);
        linkState().limits = LinkLimits{};
    }
    static ResultCode connectTo(const FakeServer& server, const wchar_t* team = L"Team",
                                const wchar_t* student = L"4711") {
        return Connect(team, student, L"127.0.0.1", server.port(), 108);
    }
};

// Handshake, then answer every command.
inline FakeServer::Script serveReplies(FakeConnection::Answer answer) {
    return [answer](FakeConnection& connection) {
        if (connection.handshake()) connection.replyLoop(answer);
    };
}

inline Reply withStatus(std::uint8_t status) {
    Reply reply;
    reply.status = status;
    return reply;
}

// Answers requests with requestAnswer and every other command with status 0.
inline FakeConnection::Answer answerRequestsWith(std::uint8_t requestAnswer) {
    return [requestAnswer](int, const Command& command) -> std::optional<Reply> {
        return withStatus(command.requestCode != 0 ? requestAnswer : 0);
    };
}

}  // namespace testing_support
