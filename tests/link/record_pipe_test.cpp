// A recording must never hold the program: a named pipe that nobody opens is
// refused at once, by BotRecordStart and by BOTLINK_RECORD's start in
// Connect; a pipe that is opened but never drained holds neither the stop
// nor the process's exit longer than the stop's limit, and what it did not
// take is counted as dropped. Each runs in a child process, so that a
// regression fails here within the child's limit instead of hanging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/link/record_child.h"
#include "tests/link/recording_helpers.h"

namespace testing_support {
namespace {

// Time enough for a child to start, connect and run its cycles, well past
// the stop's limit.
constexpr std::chrono::milliseconds kChildLimit = RecordingWriter::kStopLimit + 20s;

using RecordPipeTest = LinkTest;

std::string linkInfoText() {
    BotLinkInfo info{};
    info.size = sizeof info;
    GetLinkInfo(&info);
    std::ostringstream text;
    text << info.replies << ' ' << info.recordDropped << ' ' << info.recordError;
    return text.str();
}

TEST_F(RecordPipeTest, PipeNobodyOpensIsRefusedAtOnce) {
    const Fifo fifo(temporaryPath("record-unopened-pipe"));
    if (!fifo.made()) GTEST_SKIP() << "no named pipes in this platform's file system";
    const auto run = runInChild(
        [&] {
            const ResultCode started = BotRecordStart(fifo.path().c_str());
            return std::to_string(started) + ' ' + linkInfoText();
        },
        kChildLimit);
    ASSERT_TRUE(run) << "BotRecordStart on a pipe nobody opens did not return within " << kChildLimit.count() << " ms";
    EXPECT_EQ(run->output, std::to_string(BOT_RECORD_WOULD_BLOCK) + " 0 0 a named pipe that nobody reads");
}

// BOTLINK_RECORD's recording starts in the first Connect of a process, so
// this case needs a child that has not connected: this binary connects only
// in its children.
TEST_F(RecordPipeTest, ConnectWithThePipeInTheEnvironmentIsNotHeld) {
    const Fifo fifo(temporaryPath("record-unopened-pipe"));
    if (!fifo.made()) GTEST_SKIP() << "no named pipes in this platform's file system";
    const auto run = runInChild(
        [&] {
            setEnvironmentVariable("BOTLINK_RECORD", fifo.path().c_str());
            FakeServer server(serveReplies([](int, const Command&) { return std::optional<Reply>(Reply{}); }));
            const ResultCode connected = connectTo(server);
            const std::string said = std::to_string(connected) + ' ' + linkInfoText();
            CloseConnection();
            return said;
        },
        kChildLimit);
    ASSERT_TRUE(run) << "Connect with BOTLINK_RECORD naming a pipe nobody opens did not return within "
                     << kChildLimit.count() << " ms";
    // Some replies came (how many depends on the pace), nothing was dropped.
    EXPECT_THAT(run->output,
                ::testing::MatchesRegex(std::to_string(BOT_SUCCESS) + " [1-9][0-9]* 0 a named pipe that nobody reads"));
}

// The whole packets a recording's bytes hold; its last block may be cut short.
std::size_t readPipeContents(const std::vector<std::uint8_t>& bytes) {
    const std::string path = temporaryPath("record-pipe-contents");
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    if (file == nullptr) return 0;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    recording::Reader reader(file);
    std::size_t packets = 0;
    recording::Packet packet;
    while (reader.next(packet) == recording::Reader::Outcome::packet) ++packets;
    std::fclose(file);
    fs::remove(path);
    return packets;
}

struct Ending {
    const char* name;
    bool stopFirst;  // BotRecordStop, or only the process's exit
};

class RecordUndrainedPipeTest : public LinkTest, public ::testing::WithParamInterface<Ending> {};

// The pipe fills with a few full-size replies, then the queue fills and
// drops; the stop writes nothing more, and after its limit gives up.
TEST_P(RecordUndrainedPipeTest, NeitherStopNorExitIsHeldAndWhatWasNotWrittenIsDropped) {
    Fifo fifo(temporaryPath("record-undrained-pipe"));
    if (!fifo.made()) GTEST_SKIP() << "no named pipes in this platform's file system";
    ASSERT_TRUE(fifo.openReader());
    constexpr std::uint64_t kCycles = 2 * RecordingWriter::kSlots;  // the queue's slots, twice over
    const bool stopFirst = GetParam().stopFirst;
    const auto run = runInChild(
        [&] {
            FakeServer server(serveReplies([](int cycle, const Command&) -> std::optional<Reply> {
                Reply reply = numberedReply(cycle);
                reply.payload.resize(wire::kMaxPayload);
                return reply;
            }));
            linkState().pauseUs = 0;
            if (BotRecordStart(fifo.path().c_str()) != BOT_SUCCESS) return std::string("not started");
            if (connectTo(server) != BOT_SUCCESS) return std::string("not connected");
            std::uint64_t cycle = 0;
            while (cycle < kCycles)
                if (WaitForCycle(cycle, 5000, &cycle) != BOT_SUCCESS) return std::string("the cycles stopped");
            CloseConnection();
            if (stopFirst) BotRecordStop();
            return linkInfoText();
        },
        kChildLimit);
    ASSERT_TRUE(run) << "the child did not end within " << kChildLimit.count()
                     << " ms: " << (stopFirst ? "BotRecordStop" : "the exit") << " waited for the pipe";
    EXPECT_EQ(run->exitStatus, 0);
    std::istringstream said(run->output);
    std::uint64_t replies = 0;
    std::uint64_t dropped = 0;
    std::string error;
    ASSERT_TRUE(said >> replies >> dropped) << run->output;
    std::getline(said >> std::ws, error);
    ASSERT_GE(replies, kCycles);
    const std::size_t written = readPipeContents(fifo.drain());
    if (!stopFirst) return;  // the exit's counts are nobody's to read
    EXPECT_NE(error.find("took nothing"), std::string::npos) << error;
    // The greeting, the login, each command and reply, and perhaps a last
    // command without its reply.
    const std::uint64_t packets = 2 + 2 * replies;
    EXPECT_GE(written + dropped, packets);
    EXPECT_LE(written + dropped, packets + 1);
}

INSTANTIATE_TEST_SUITE_P(Endings, RecordUndrainedPipeTest,
                         ::testing::Values(Ending{"Stop", true}, Ending{"Exit", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace testing_support
