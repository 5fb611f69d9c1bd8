// Recording the link: every packet both ways, with its cycle and direction,
// read back from the file, also at full speed; files that cannot be made.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "link/recording_writer.h"
#include "tests/link/recording_helpers.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

using recording::Direction;

using RecordTest = LinkTest;

TEST_F(RecordTest, EveryPacketBothWaysWithItsCycleAndDirection) {
    constexpr int kReplies = 14;
    const std::string path = temporaryPath("record-every-packet");
    FakeServer server([](FakeConnection& connection) {
        if (!connection.handshake()) return;
        // The server answers a fixed number of commands and then closes, which bounds how many
        // packets the recording can hold.
        for (int cycle = 0; cycle < kReplies; ++cycle)
            if (!connection.receiveCommand() || !connection.send(numberedReply(cycle).bytes())) return;
        connection.close();
    });
    ASSERT_EQ(BotRecordStart(path.c_str()), BOT_SUCCESS);
    ASSERT_EQ(connectTo(server, L"Recorded", L"42"), BOT_SUCCESS);
    Drive(3, 5, -2);
    ASSERT_TRUE(server.waitForScriptsFinished(1));
    // The server's script ending only shows that the replies were sent. Waiting for the link to
    // end as well lets the client take in the last reply before the recording stops.
    ASSERT_TRUE(testing_support::waitUntil([] { return !linkState().connected; }, 10s, "the link to end"));
    BotRecordStop();

    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const Recorded recorded = readRecording(file);
    std::fclose(file);
    fs::remove(path);
    // Comparing with an optional holding 0 asks for two things: the file states a drop count, and
    // that count is zero.
    EXPECT_EQ(recorded.dropped, std::optional<std::uint64_t>(0));

    const std::vector<Command> commands = server.commands();
    ASSERT_EQ(commands.size(), static_cast<std::size_t>(kReplies));
    // The greeting, the login, each command and reply, and perhaps the command
    // sent before the link noticed the server had closed.
    ASSERT_GE(recorded.packets.size(), 2u + 2 * kReplies);
    // With 14 replies the bounds are 30 and 31 packets.
    ASSERT_LE(recorded.packets.size(), 3u + 2 * kReplies);
    EXPECT_EQ(recorded.packets[0].direction, Direction::toClient);
    EXPECT_EQ(recorded.packets[0].cycle, 0u);
    EXPECT_EQ(recorded.packets[0].bytes, greeting());
    EXPECT_EQ(recorded.packets[1].direction, Direction::toServer);
    EXPECT_EQ(recorded.packets[1].cycle, 0u);
    ASSERT_EQ(recorded.packets[1].bytes.size(), wire::kLoginSize);
    EXPECT_EQ(wire::fieldText(wire::readLogin(recorded.packets[1].bytes.data()).teamName), "Recorded");
    // Packets 0 and 1 are the handshake, so cycle 1 sits at indexes 2 and 3, and cycle 14 at 28
    // and 29. The server's commands and numberedReply count from 0, hence the cycle - 1 below.
    for (int cycle = 1; cycle <= kReplies; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const recording::Packet& command = recorded.packets[2 * cycle];
        const recording::Packet& reply = recorded.packets[2 * cycle + 1];
        EXPECT_EQ(command.direction, Direction::toServer);
        EXPECT_EQ(command.cycle, static_cast<std::uint64_t>(cycle));
        ASSERT_EQ(command.bytes.size(), wire::kCommandSize);
        const Command sent = wire::readCommand(command.bytes.data());
        // The recorded command is checked against what the server received, not against the
        // arguments of Drive, since the test does not fix which cycle carries them.
        EXPECT_EQ(sent.driveBytes, commands[cycle - 1].driveBytes);
        EXPECT_EQ(sent.requestCode, commands[cycle - 1].requestCode);
        EXPECT_EQ(reply.direction, Direction::toClient);
        EXPECT_EQ(reply.cycle, static_cast<std::uint64_t>(cycle));
        EXPECT_EQ(reply.bytes, numberedReply(cycle - 1).bytes());
        // Times may be equal but must not go back. For cycle 1 the packet before the command is
        // the login, at index 1.
        EXPECT_LE(recorded.packets[2 * cycle - 1].timeNs, command.timeNs);
        EXPECT_LE(command.timeNs, reply.timeNs);
    }
}

TEST_F(RecordTest, FileThatCannotBeCreatedIsRefused) {
    // Kept in a named string because the table below holds only a pointer into it.
    const std::string directory = fs::temp_directory_path().string();
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"no path", nullptr},
        {"empty path", ""},
        {"missing folder", "/nonexistent-folder-of-botlink/rec.pcapng"},
        {"a folder", directory.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BotRecordStart(c.path), BOT_RECORD_FAILED);
        // Follows a refused start, so this also runs the stop with no recording started by this
        // case.
        BotRecordStop();
    }
}

// A file that takes nothing (a full disk): every packet is counted as
// dropped, and the link's info says why.
TEST_F(RecordTest, WriteErrorsCountThePacketsAsDroppedAndSayWhy) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this platform";
    FakeServer server(
        serveReplies([](int cycle, const Command&) { return std::optional<Reply>(numberedReply(cycle)); }));
    ASSERT_EQ(BotRecordStart("/dev/full"), BOT_SUCCESS);
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    std::uint64_t cycle = 0;
    while (cycle < 20) ASSERT_EQ(WaitForCycle(cycle, 5000, &cycle), BOT_SUCCESS);
    CloseConnection();
    BotRecordStop();
    BotLinkInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(GetLinkInfo(&info), BOT_SUCCESS);
    // The greeting, the login, each command and reply, and perhaps a last
    // command without its reply.
    EXPECT_GE(info.recordDropped, 2 + 2 * info.replies);
    EXPECT_LE(info.recordDropped, 3 + 2 * info.replies);
    EXPECT_EQ(std::string(info.recordError), std::generic_category().message(ENOSPC));

    // The next recording starts afresh.
    const std::string path = temporaryPath("record-after-failure");
    ASSERT_EQ(BotRecordStart(path.c_str()), BOT_SUCCESS);
    ASSERT_EQ(GetLinkInfo(&info), BOT_SUCCESS);
    EXPECT_EQ(info.recordDropped, 0u);
    EXPECT_STREQ(info.recordError, "");
    BotRecordStop();
    fs::remove(path);
}

// Start and stop from several threads at once, while the link records:
// every interleaving leaves each file a whole recording.
TEST_F(RecordTest, StartAndStopFromManyThreadsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    FakeServer server(
        serveReplies([](int cycle, const Command&) { return std::optional<Reply>(numberedReply(cycle)); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    std::vector<std::string> paths;
    for (int t = 0; t < kThreads; ++t) paths.push_back(temporaryPath("record-hammer-" + std::to_string(t)));
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                if (BotRecordStart(paths[t].c_str()) != BOT_SUCCESS) ++refused;
                if ((round + t) % 3 == 0) BotRecordStop();
            }
        });
    for (std::thread& thread : threads) thread.join();
    BotRecordStop();
    EXPECT_EQ(refused.load(), 0);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        const Recorded recorded = readRecording(file);
        std::fclose(file);
        fs::remove(path);
        EXPECT_EQ(recorded.last, recording::Reader::Outcome::end);
        EXPECT_TRUE(recorded.dropped.has_value()) << "each recording ends with its statistics";
    }
}

// Fast cycles (100 us apart, as a fast run's may be) fill the queue before
// the writer's pause is over: woken early, the writer keeps up. The exchange
// never waits for it, so a writer that a loaded machine leaves unscheduled
// may still drop a few; one that waits out its pause drops one in ten.
TEST_F(RecordTest, FastCyclesAreRecordedAlmostWhole) {
    constexpr std::uint64_t kCycles = 3000;
    const std::string path = temporaryPath("record-back-to-back");
    FakeServer server(
        serveReplies([](int cycle, const Command&) { return std::optional<Reply>(numberedReply(cycle)); }));
    BotSetPause(100);
    ASSERT_EQ(BotRecordStart(path.c_str()), BOT_SUCCESS);
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    std::uint64_t cycle = 0;
    const bool ran = waitUntil([&] { return WaitForCycle(cycle, 1000, &cycle) == BOT_SUCCESS && cycle >= kCycles; },
                               60s, std::to_string(kCycles) + " cycles");
    CloseConnection();
    BotRecordStop();
    ASSERT_TRUE(ran);

    const Recorded recorded = readRecordingFile(path);
    ASSERT_TRUE(recorded.dropped.has_value());
    EXPECT_LE(*recorded.dropped, 2 * kCycles / 50) << "packets dropped of " << 2 * kCycles;
    ASSERT_GE(recorded.packets.size() + *recorded.dropped, 2 + 2 * kCycles);
    // What was recorded goes strictly up by (cycle, direction) after the login.
    for (std::size_t i = 3; i < recorded.packets.size(); ++i) {
        const auto order = [](const recording::Packet& p) {
            return 2 * p.cycle + (p.direction == Direction::toClient);
        };
        ASSERT_LT(order(recorded.packets[i - 1]), order(recorded.packets[i])) << "packet " << i;
    }
}

// The writer is woken as the queue fills to a quarter, not only when it is
// full: with a pause that would never end by itself, the packets get written.
TEST(RecordingWriterTest, AQuarterFullQueueWakesTheWriter) {
    const fs::path path = temporaryPath("record-quarter");
    RecordingWriter writer(std::chrono::hours(1));
    ASSERT_EQ(writer.start(&path), BOT_SUCCESS);
    // The header written, the writer goes to sleep with an empty queue.
    ASSERT_TRUE(waitUntil([&] { return fs::file_size(path) >= recording::kFileHeaderSize; }, 5s, "the file's header"));
    constexpr std::uint32_t kQuarter = RecordingWriter::kSlots / 4;
    const std::uint8_t command[wire::kCommandSize] = {};
    for (std::uint32_t cycle = 1; cycle <= kQuarter; ++cycle)
        writer.record(Direction::toServer, cycle, command, sizeof command);
    const std::uintmax_t written = recording::kFileHeaderSize + kQuarter * recording::packetBlockSize(sizeof command);
    EXPECT_TRUE(waitUntil([&] { return fs::file_size(path) >= written; }, 5s,
                          "the writer to write a queue filled to a quarter of its slots"));
    writer.stop();
    const Recorded recorded = readRecordingFile(path.string());
    EXPECT_EQ(recorded.packets.size(), kQuarter);
}

// A recording started between two links opens with the next link's greeting:
// the first link's video set-up ended with it.
TEST_F(RecordTest, AnEndedLinksVideoSetUpIsNotCarriedIntoTheNextRecording) {
    FakeServer withVideo(serveReplies([](int cycle, const Command&) {
        return std::optional<Reply>(cycle == 1 ? videoSetupReply(64, 48) : numberedReply(cycle));
    }));
    ASSERT_EQ(connectTo(withVideo), BOT_SUCCESS);
    std::uint64_t cycle = 0;
    ASSERT_TRUE(waitUntil([&] { return WaitForCycle(cycle, 1000, &cycle) == BOT_SUCCESS && cycle >= 3; }, 10s,
                          "the video set-up and a cycle after it"));
    CloseConnection();

    const std::string path = temporaryPath("record-after-video");
    FakeServer withoutVideo(
        serveReplies([](int cycle, const Command&) { return std::optional<Reply>(numberedReply(cycle)); }));
    ASSERT_EQ(BotRecordStart(path.c_str()), BOT_SUCCESS);
    ASSERT_EQ(connectTo(withoutVideo), BOT_SUCCESS);
    cycle = 0;
    ASSERT_TRUE(waitUntil([&] { return WaitForCycle(cycle, 1000, &cycle) == BOT_SUCCESS && cycle >= 3; }, 10s,
                          "three cycles recorded"));
    CloseConnection();
    BotRecordStop();

    const Recorded recorded = readRecordingFile(path);
    ASSERT_FALSE(recorded.packets.empty());
    EXPECT_EQ(recorded.packets.front().bytes, greeting());
    for (const recording::Packet& packet : recorded.packets)
        EXPECT_NE(packet.origin, recording::Origin::carriedOver) << "cycle " << packet.cycle;
}

}  // namespace
}  // namespace testing_support
