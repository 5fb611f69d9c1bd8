// Recording the link: every packet both ways, with its cycle and direction,
// read back from the file; files that cannot be made; drops when the file
// does not keep up, while the exchange goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "protocol/recording.h"
#include "tests/link/link_fixture.h"

namespace testing_support {
namespace {

using recording::Direction;
namespace fs = std::filesystem;

std::string temporaryPath(const std::string& name) {
    return (fs::temp_directory_path() / (name + "-" + std::to_string(getpid()) + ".pcapng")).string();
}

// Reply n carries n in ballX and a payload whose size varies up to a full chunk.
Reply numberedReply(int cycle) {
    static const std::size_t sizes[] = {0, 1, 8, 9999, wire::kMaxPayload, 3};
    Reply reply;
    reply.ballX = cycle;
    reply.payload.assign(sizes[cycle % std::size(sizes)], static_cast<std::uint8_t>(cycle));
    return reply;
}

struct Recorded {
    std::vector<recording::Packet> packets;
    recording::Reader::Outcome last;
    std::optional<std::uint64_t> dropped;
};

Recorded readRecording(std::FILE* file) {
    recording::Reader reader(file);
    Recorded recorded;
    recording::Packet packet;
    while ((recorded.last = reader.next(packet)) == recording::Reader::Outcome::packet)
        recorded.packets.push_back(packet);
    EXPECT_NE(recorded.last, recording::Reader::Outcome::damaged) << reader.error();
    recorded.dropped = reader.dropped();
    return recorded;
}

using RecordTest = LinkTest;

TEST_F(RecordTest, EveryPacketBothWaysWithItsCycleAndDirection) {
    constexpr int kReplies = 14;
    const std::string path = temporaryPath("record-every-packet");
    FakeServer server([](FakeConnection& connection) {
        if (!connection.handshake()) return;
        for (int cycle = 0; cycle < kReplies; ++cycle)
            if (!connection.receiveCommand() || !connection.send(numberedReply(cycle).bytes())) return;
        connection.close();
    });
    ASSERT_EQ(BotRecordStart(path.c_str()), BOT_SUCCESS);
    ASSERT_EQ(connectTo(server, L"Recorded", L"42"), BOT_SUCCESS);
    Drive(3, 5, -2);
    ASSERT_TRUE(server.waitForScriptsFinished(1));
    while (linkState().connected) std::this_thread::sleep_for(1ms);
    BotRecordStop();

    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const Recorded recorded = readRecording(file);
    std::fclose(file);
    fs::remove(path);
    EXPECT_EQ(recorded.dropped, std::optional<std::uint64_t>(0));

    const std::vector<Command> commands = server.commands();
    ASSERT_EQ(commands.size(), static_cast<std::size_t>(kReplies));
    // The greeting, the login, each command and reply, and perhaps the command
    // sent before the link noticed the server had closed.
    ASSERT_GE(recorded.packets.size(), 2u + 2 * kReplies);
    ASSERT_LE(recorded.packets.size(), 3u + 2 * kReplies);
    EXPECT_EQ(recorded.packets[0].direction, Direction::toClient);
    EXPECT_EQ(recorded.packets[0].cycle, 0u);
    EXPECT_EQ(recorded.packets[0].bytes, greeting());
    EXPECT_EQ(recorded.packets[1].direction, Direction::toServer);
    EXPECT_EQ(recorded.packets[1].cycle, 0u);
    ASSERT_EQ(recorded.packets[1].bytes.size(), wire::kLoginSize);
    EXPECT_EQ(wire::fieldText(wire::readLogin(recorded.packets[1].bytes.data()).teamName), "Recorded");
    for (int cycle = 1; cycle <= kReplies; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const recording::Packet& command = recorded.packets[2 * cycle];
        const recording::Packet& reply = recorded.packets[2 * cycle + 1];
        EXPECT_EQ(command.direction, Direction::toServer);
        EXPECT_EQ(command.cycle, static_cast<std::uint64_t>(cycle));
        ASSERT_EQ(command.bytes.size(), wire::kCommandSize);
        const Command sent = wire::readCommand(command.bytes.data());
        EXPECT_EQ(sent.driveBytes, commands[cycle - 1].driveBytes);
        EXPECT_EQ(sent.requestCode, commands[cycle - 1].requestCode);
        EXPECT_EQ(reply.direction, Direction::toClient);
        EXPECT_EQ(reply.cycle, static_cast<std::uint64_t>(cycle));
        EXPECT_EQ(reply.bytes, numberedReply(cycle - 1).bytes());
        EXPECT_LE(recorded.packets[2 * cycle - 1].timeNs, command.timeNs);
        EXPECT_LE(command.timeNs, reply.timeNs);
    }
}

TEST_F(RecordTest, FileThatCannotBeCreatedIsRefused) {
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
        BotRecordStop();
    }
}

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
    linkState().limits.cyclePause = 0ms;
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
}

}  // namespace
}  // namespace testing_support
