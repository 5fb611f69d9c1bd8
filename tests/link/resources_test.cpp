// Connecting and closing many times leaves no descriptor and no thread behind.
#include "tests/link/link_fixture.h"
#include "tests/support/process_resources.h"

namespace testing_support {
namespace {

TEST_F(LinkTest, ManyConnectCloseCyclesLeaveNothingBehind) {
    FakeServer server([](FakeConnection& connection) {
        if (!connection.handshake()) return;
        // Alternate the ways a link ends: the client closes, the server closes, status 1.
        static int round = 0;
        const int way = round++ % 3;
        connection.replyLoop([way](int cycle, const Command&) -> std::optional<Reply> {
            if (way == 1 && cycle == 2) return std::nullopt;
            return withStatus(way == 2 && cycle == 2 ? 1 : 0);
        });
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    CloseConnection();
    ASSERT_TRUE(server.waitForScriptsFinished(1));
    const int descriptors = openDescriptors();
    const int threads = runningThreads();
    for (int i = 1; i < 60; ++i) {
        ASSERT_EQ(connectTo(server), BOT_SUCCESS) << i;
        if (i % 2 == 0) std::this_thread::sleep_for(20ms);  // let some links end on their own first
        CloseConnection();
        ASSERT_TRUE(server.waitForScriptsFinished(i + 1)) << i;
    }
    EXPECT_EQ(Connect(L"T", L"1", L"127.0.0.1", closedPort(), 0), BOT_CONNECT_FAILED);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(runningThreadsSettledAt(threads), threads);
}

}  // namespace
}  // namespace testing_support
