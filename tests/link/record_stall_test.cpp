// A recording whose file does not keep up drops packets and counts them,
// while the exchange goes on. A named pipe stands for the slow disk, so this
// runs where named pipes are POSIX ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>

#include "link/recording_writer.h"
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
        const std::pair<std::uint64_t, int> now{packet.cycle,
                                                packet.direction == recording::Direction::toClient ? 1 : 0};
        ASSERT_LT(last, now) << "cycle " << packet.cycle << " after cycle " << last.first;
        last = now;
    }
}

// Fills the pipe to the brim through its own writing end; returns the bytes written.
std::size_t fillPipe(const std::string& path) {
    const int writeEnd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writeEnd < 0) return 0;
    std::size_t filled = 0;
    const std::uint8_t bytes[4096] = {};
    for (ssize_t wrote = 0; (wrote = write(writeEnd, bytes, sizeof bytes)) > 0;)
        filled += static_cast<std::size_t>(wrote);
    close(writeEnd);
    return filled;
}

// Reads and drops exactly size bytes.
bool skipBytes(int descriptor, std::size_t size) {
    std::uint8_t bytes[4096];
    while (size > 0) {
        const ssize_t got = read(descriptor, bytes, std::min(size, sizeof bytes));
        if (got <= 0) return false;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The writer held back by a pipe full before the recording starts, so that
// not even the file's header goes: the queue takes its slots and drops each
// packet past them. Drained, the file has every queued packet once, in order.
TEST(RecordingQueueTest, AFullQueueDropsTheNewestAndOverwritesNothing) {
    constexpr std::uint32_t kSent = RecordingWriter::kSlots + 40;
    const std::string path = temporaryPath("record-held-back");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int readEnd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    const std::size_t filled = fillPipe(path);
    ASSERT_GT(filled, 0u);
    RecordingWriter writer;
    const fs::path file = path;
    ASSERT_EQ(writer.start(&file), BOT_SUCCESS);
    const std::uint8_t command[wire::kCommandSize] = {};
    for (std::uint32_t cycle = 1; cycle <= kSent; ++cycle)
        writer.record(recording::Direction::toServer, cycle, command, sizeof command);
    EXPECT_EQ(writer.dropped(), kSent - RecordingWriter::kSlots) << "the packets past the queue's slots";

    fcntl(readEnd, F_SETFL, 0);
    ASSERT_TRUE(skipBytes(readEnd, filled));
    std::FILE* stream = fdopen(readEnd, "rb");
    std::thread stopper([&writer] { writer.stop(); });
    const Recorded recorded = readRecording(stream);
    stopper.join();
    std::fclose(stream);
    fs::remove(path);
    ASSERT_TRUE(recorded.dropped.has_value());
    for (std::uint32_t slot = 0; slot < recorded.packets.size(); ++slot)
        ASSERT_EQ(recorded.packets[slot].cycle, slot + 1u)
            << "packet " << slot << " of the file: each cycle once, in order";
    EXPECT_EQ(recorded.packets.size(), RecordingWriter::kSlots) << "the queue's slots, each written once";
    EXPECT_EQ(recorded.packets.size() + *recorded.dropped, kSent) << "recorded and dropped add up to what was sent";
}

}  // namespace
}  // namespace testing_support
