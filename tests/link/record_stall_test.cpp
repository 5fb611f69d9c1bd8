// A recording whose file does not keep up drops packets and counts them,
// while the exchange goes on. A named pipe stands for the slow disk, so this
// runs where named pipes are POSIX ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>

#include "tests/link/recording_helpers.h"

namespace testing_support {
namespace {

using RecordTest = LinkTest;

// A pipe nobody reads stands for a disk that does not keep up: the writer
// blocks once the pipe is full, the queue fills, and later packets are
// dropped and counted, while the exchange runs on unhindered.
TEST_F(RecordTest, FullQueueDropsAndCountsPacketsAndTheExchangeRunsOn) {
    const std::string path = temporaryPath("record-stalled");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int readEnd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    FakeServer server(serveReplies([](int cycle, const Command&) -> std::optional<Reply> {
        Reply reply = numberedReply(cycle);
        reply.payload.resize(wire::kMaxPayload);
        return reply;
    }));
    linkState().pauseUs = 0;
    ASSERT_EQ(BotRecordStart(path.c_str()), BOT_SUCCESS);
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    constexpr std::uint64_t kCycles = 2 * 2 * 256 + 100;  // the queue's slots, twice over
    std::uint64_t cycle = 0;
    while (cycle < kCycles) ASSERT_EQ(WaitForCycle(cycle, 5000, &cycle), BOT_SUCCESS);
    BotLinkInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(GetLinkInfo(&info), BOT_SUCCESS);
    EXPECT_GT(info.recordDropped, 0u);
    CloseConnection();
    ASSERT_EQ(GetLinkInfo(&info), BOT_SUCCESS);
    const std::uint64_t dropped = info.recordDropped;
    const std::uint64_t packets = 2 + 2 * info.replies;  // a last command may lack its reply

    // Reading the pipe lets the writer finish: what it wrote and the count add up.
    fcntl(readEnd, F_SETFL, 0);
    std::FILE* file = fdopen(readEnd, "rb");
    std::thread stopper([] { BotRecordStop(); });
    const Recorded recorded = readRecording(file);
    stopper.join();
    std::fclose(file);
    fs::remove(path);
    ASSERT_TRUE(recorded.dropped.has_value());
    EXPECT_EQ(*recorded.dropped, dropped);
    EXPECT_GE(recorded.packets.size() + dropped, packets);
    EXPECT_LE(recorded.packets.size() + dropped, packets + 1);
    // A slot written twice, or one overtaken before it was written, shows as
    // a packet out of order: past the handshake, each cycle's command comes
    // before its reply, and cycles only go up.
    std::pair<std::uint64_t, int> last{0, 0};
    for (const recording::Packet& packet : recorded.packets) {
        if (packet.cycle == 0) continue;
        const std::pair<std::uint64_t, int> now{packet.cycle, packet.direction == recording::Direction::toClient ? 1 : 0};
        ASSERT_LT(last, now) << "cycle " << packet.cycle << " after cycle " << last.first;
        last = now;
    }
}

}  // namespace
}  // namespace testing_support
