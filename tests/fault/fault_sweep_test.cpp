// A server that fails at any byte of the conversation: it closes, stalls or
// resets the connection there. Whatever the point, the client returns the
// code of that failure within its time limits, leaves no socket or thread
// behind, and connects to a good server afterwards.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "botlink/botlink.h"
#include "link/link_state.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_resources.h"
#include "tests/support/skip.h"

namespace testing_support {
namespace {

enum class Fault { close, stall, reset };

// One step of the server's side of the conversation.
struct Step {
    bool serverSends;  // else the server receives
    Bytes bytes;       // what it sends, or as many bytes as it receives
    const char* name;
};

Bytes payloadOf(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// Greeting, login, then four cycles: an ordinary reply, a video set-up and a
// frame of 10300 bytes in two chunks.
std::vector<Step> conversation() {
    Reply chunk1;
    chunk1.type = wire::kTypeVideoChunk;
    chunk1.payload = payloadOf(wire::kMaxPayload, 1);
    Reply chunk2 = chunk1;
    chunk2.payload = payloadOf(300, 2);
    const Bytes command(wire::kCommandSize);
    return {
        {true, greeting(), "greeting"}, {false, Bytes(wire::kLoginSize), "login"},
        {false, command, "command1"},   {true, Reply{}.bytes(), "reply"},
        {false, command, "command2"},   {true, videoSetupReply(80, 60).bytes(), "setup"},
        {false, command, "command3"},   {true, chunk1.bytes(), "chunk1"},
        {false, command, "command4"},   {true, chunk2.bytes(), "chunk2"},
    };
}

// Every byte of each step, except inside the large chunk's payload, where
// every 499th byte stands for its neighbours.
std::vector<std::size_t> cutPoints(const Step& step) {
    std::vector<std::size_t> points;
    for (std::size_t k = 0; k < step.bytes.size(); ++k)
        if (k < wire::kReplyFixedSize + 4 || k + 4 >= step.bytes.size() || k % 499 == 0) points.push_back(k);
    return points;
}

// The codes the client may give for a fault after k bytes of a step.
std::set<ResultCode> expectedCodes(const Step& step, std::size_t k, Fault fault) {
    const std::string name = step.name;
    if (fault == Fault::stall) {
        // A greeting cut short is still short when the answer limit passes.
        return {name == "greeting" && k > 0 ? BOT_GREETING_LENGTH_MISMATCH : BOT_RECEIVE_FAILED};
    }
    // A reset that reaches the client before it has looked at its new
    // connection fails the connect itself (10).
    if (name == "greeting") {
        if (k == 0 && fault == Fault::close) return {BOT_CLOSED_BEFORE_GREETING};
        if (k == 0) return {BOT_RECEIVE_FAILED, BOT_CONNECT_FAILED};
        // A reset may also overtake the bytes before it.
        if (fault == Fault::reset) return {BOT_GREETING_LENGTH_MISMATCH, BOT_RECEIVE_FAILED, BOT_CONNECT_FAILED};
        return {BOT_GREETING_LENGTH_MISMATCH};
    }
    if (!step.serverSends) {
        // The client's bytes are still unread, so even a close ends in a reset,
        // which the client may meet while sending or receiving.
        std::set<ResultCode> codes{BOT_SEND_FAILED, BOT_RECEIVE_FAILED, BOT_CONNECTION_CLOSED};
        if (name == "login" && k == 0) codes.insert(BOT_CONNECT_FAILED);
        return codes;
    }
    return {fault == Fault::close ? BOT_CONNECTION_CLOSED : BOT_RECEIVE_FAILED};
}

// Runs the conversation up to the cut, then fails there.
void runUntilCut(FakeConnection& connection, const std::vector<Step>& steps, std::size_t stepIndex, std::size_t k,
                 Fault fault) {
    for (std::size_t i = 0; i <= stepIndex; ++i) {
        const Step& step = steps[i];
        const std::size_t size = i == stepIndex ? k : step.bytes.size();
        bool ok = step.serverSends ? connection.send(Bytes(step.bytes.begin(), step.bytes.begin() + size))
                                   : (size == 0 || connection.receive(size).has_value());
        if (!ok) return;
    }
    switch (fault) {
    case Fault::close: connection.close(); break;
    case Fault::stall: connection.stall(); break;
    case Fault::reset: connection.reset(); break;
    }
}

struct SweepCase {
    Fault fault;
    std::size_t stepIndex;
};

std::string caseName(const ::testing::TestParamInfo<SweepCase>& info) {
    static const char* faults[] = {"close", "stall", "reset"};
    return std::string(faults[static_cast<int>(info.param.fault)]) + "_in_" + conversation()[info.param.stepIndex].name;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
protected:
    // A short answer limit ends the stalls quickly, each cut waiting it out;
    // the greeting's keeps room for its first bytes to arrive before it
    // passes, since they decide the code (50 ms was too little for a
    // sanitized build on a loaded machine). The other faults must end the
    // link by themselves, never by a time-out.
    void SetUp() override {
        const bool greeting = std::string(conversation()[GetParam().stepIndex].name) == "greeting";
        const auto stallLimit = greeting ? 500ms : 20ms;
        linkState().limits = LinkLimits{2000ms, GetParam().fault == Fault::stall ? stallLimit : 2000ms};
        linkState().pauseUs = 1000;
    }
    void TearDown() override {
        CloseConnection();
        linkState().limits = LinkLimits{};
        linkState().pauseUs = BOT_DEFAULT_PAUSE_US;
    }
};

// The code with which the link ended: from Connect, or from a request that waited.
ResultCode endingCode(ResultCode connectResult) {
    if (connectResult != BOT_SUCCESS) return connectResult;
    const ResultCode waited = StartVideo();
    return waited != BOT_NOT_CONNECTED ? waited : linkState().endResult.load();
}

TEST_P(FaultSweep, EveryCutEndsWithItsCodeAndLeavesNothingBehind) {
    const auto steps = conversation();
    const SweepCase& c = GetParam();
    if (c.fault == Fault::reset) {
        SKIP_UNDER_WINE(kWineResetsAsCloses);
    }
    const Step& step = steps[c.stepIndex];
    FakeServer good([](FakeConnection& connection) {
        if (connection.handshake()) connection.replyLoop([](int, const Command&) { return Reply{}; });
    });
    // GoogleTest on Windows starts a thread that watches a thread's first
    // trace and stays as long as that thread: one trace before the counts
    // makes it part of what the process holds.
    { SCOPED_TRACE("before the counts"); }
    const int descriptors = openDescriptors();
    const int threads = runningThreads();
    int cases = 0;
    for (std::size_t k : cutPoints(step)) {
        SCOPED_TRACE(::testing::Message() << step.name << " after " << k << " bytes");
        {
            FakeServer faulty(
                [&](FakeConnection& connection) { runUntilCut(connection, steps, c.stepIndex, k, c.fault); });
            const ResultCode code = endingCode(Connect(L"Team", L"1", L"127.0.0.1", faulty.port(), 0));
            const auto expected = expectedCodes(step, k, c.fault);
            EXPECT_TRUE(expected.count(code)) << "code " << code;
            EXPECT_FALSE(linkState().connected);
            CloseConnection();
        }
        EXPECT_EQ(linkState().tcpSocket, net::kNoSocket);
        EXPECT_FALSE(linkState().exchangeThread.joinable());
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_EQ(runningThreadsSettledAt(threads), threads);
        if (++cases % 50 == 0 || k + 1 == step.bytes.size()) {
            const LinkLimits faultLimits = linkState().limits;
            linkState().limits = LinkLimits{};
            ASSERT_EQ(Connect(L"Team", L"1", L"127.0.0.1", good.port(), 0), BOT_SUCCESS);
            CloseConnection();
            linkState().limits = faultLimits;
        }
        if (HasFailure()) return;  // one broken cut tells enough
    }
}

std::vector<SweepCase> allCases() {
    std::vector<SweepCase> cases;
    const std::size_t stepCount = conversation().size();
    for (Fault fault : {Fault::close, Fault::stall, Fault::reset})
        for (std::size_t i = 0; i < stepCount; ++i) cases.push_back({fault, i});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cuts, FaultSweep, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
}  // namespace testing_support
