// botsim --replay: a client gets the recorded replies, byte for byte, one per
// command; the first cycle where its commands leave the recorded ones is
// logged in words; a recording that cannot be replayed stops
// botsim at start with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "protocol/packets.h"
#include "protocol/recording_format.h"
#include "tests/support/botsim_process.h"
#include "tests/support/raw_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim_testing::BotsimProcess;
using sim_testing::RawClient;
using Bytes = std::vector<std::uint8_t>;
using recording::Direction;

// Cycles count from 1 to this. Cycles 2 to 5 have special replies, and the log text "after cycle
// 6" is written out below, so a new value needs changes there too.
constexpr int kCycles = 6;

// The first and last bot's bytes change with the cycle, 03 and 83 in cycle 3, so commands taken
// out of step would not match. Bot 1 stays 0, which the departures' "recorded 00" relies on.
std::array<std::uint8_t, wire::kBotCount> recordedDrive(int cycle) {
    return {static_cast<std::uint8_t>(cycle), 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(0x80 | cycle)};
}
std::uint8_t recordedRequest(int cycle) { return cycle == 2 ? wire::kRequestVideo : wire::kRequestNone; }

// Cycle 2 answers the video request, 3 sets the video up, 4 and 5 carry a
// frame of 10000 + 5 bytes; the others carry no payload.
Bytes recordedReply(int cycle) {
    wire::ReplyHeader header;
    header.status = cycle == 2 ? wire::status::kVideoStarted : wire::status::kNone;
    header.type = cycle == 3 ? wire::kTypeVideoSetup : cycle == 4 || cycle == 5 ? wire::kTypeVideoChunk : 0;
    header.bots[0] = {cycle * 10, -cycle, 0.25f * cycle, {{1, 2, 3}}};
    header.ballX = 1000 + cycle;
    const std::size_t payload = cycle == 3   ? wire::kVideoSetupSize
                                : cycle == 4 ? wire::kMaxPayload
                                : cycle == 5 ? 5
                                             : 0;
    Bytes reply(wire::kReplyFixedSize + payload, static_cast<std::uint8_t>(0xA0 + cycle));
    header.length = static_cast<std::uint16_t>(reply.size());
    wire::writeReplyHeader(reply.data(), header);
    if (cycle == 3) wire::writeVideoSetup(reply.data() + wire::kReplyFixedSize, {32, 24});
    return reply;
}

std::string writeRecording(const std::string& name, int cycles) {
    const std::string path = (fs::temp_directory_path() / (name + std::to_string(getpid()) + ".pcapng")).string();
    Bytes block(recording::kLargestPacketBlock);
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::size_t size) {
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
    };
    const auto packet = [&](Direction direction, std::uint64_t cycle, const Bytes& bytes) {
        put(recording::writePacketBlock(block.data(), cycle, direction, cycle, bytes.data(), bytes.size()));
    };
    put(recording::writeFileHeader(block.data()));
    Bytes greeting(wire::kGreetingSize);
    wire::writeGreeting(greeting.data());
    packet(Direction::toClient, 0, greeting);
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        Bytes command(wire::kCommandSize);
        wire::writeCommand(command.data(), {.driveBytes = recordedDrive(cycle), .requestCode = recordedRequest(cycle)});
        packet(Direction::toServer, static_cast<std::uint64_t>(cycle), command);
        packet(Direction::toClient, static_cast<std::uint64_t>(cycle), recordedReply(cycle));
    }
    return path;
}

class ReplayTest : public ::testing::Test {
protected:
    void TearDown() override { fs::remove(path_); }
    std::string path_ = writeRecording("replay-test-", kCycles);
};

TEST_F(ReplayTest, SameCommandsGetTheRecordedRepliesThenTheEnd) {
    BotsimProcess botsim({"--port", "0", "--replay", path_});
    RawClient client(botsim.port());
    ASSERT_TRUE(client.logIn("Team", "4711"));
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const auto reply = client.exchange(recordedDrive(cycle), recordedRequest(cycle));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->bytes, recordedReply(cycle));
    }
    // One command beyond the recording: the answer is a shutdown status, then the connection
    // closes.
    const auto last = client.exchange();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->status(), wire::status::kShutdown);
    EXPECT_TRUE(client.closedByServer(5s));
    EXPECT_TRUE(botsim.waitForLine(std::regex("the recording ends after cycle 6"))) << botsim.output();
    // The log line for a departure contains "differs"; its absence shows that the commands were
    // compared as equal.
    EXPECT_EQ(botsim.output().find("differs"), std::string::npos) << botsim.output();
}

struct Departure {
    const char* name;
    int fromCycle;              // the client's commands differ from the recorded ones from here on
    std::uint8_t bot1Drive;     // bot 1's drive byte from then on (0: as recorded)
    bool dropsTheVideoRequest;  // cycle 2's request is none
    const char* logged;         // after "differs from the recording first in cycle N: "
};

class ReplayDeparture : public ::testing::TestWithParam<Departure> {
protected:
    void TearDown() override { fs::remove(path_); }
    std::string path_ = writeRecording("replay-departure-", kCycles);
};

// The first cycle where the commands differ is logged once, in words: the
// requests by their names (and what the recording answered), the drive
// bytes bot by bot.
TEST_P(ReplayDeparture, FirstDifferingCycleIsLoggedInWords) {
    const Departure& departure = GetParam();
    BotsimProcess botsim({"--port", "0", "--replay", path_});
    RawClient client(botsim.port());
    ASSERT_TRUE(client.logIn("Team", "4711"));
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        std::array<std::uint8_t, wire::kBotCount> drive = recordedDrive(cycle);
        if (cycle >= departure.fromCycle && departure.bot1Drive != 0) drive[1] = departure.bot1Drive;
        // Cycle 2 is the one cycle with a recorded request, so dropping it changes nothing
        // elsewhere.
        const std::uint8_t request =
            cycle == 2 && departure.dropsTheVideoRequest ? wire::kRequestNone : recordedRequest(cycle);
        const auto reply = client.exchange(drive, request);
        ASSERT_TRUE(reply.has_value());
        // The recorded reply comes even when the command differs: with the request dropped, cycle
        // 2 still answers that video has started.
        EXPECT_EQ(reply->bytes, recordedReply(cycle));
    }
    // Group 1 is the cycle, group 2 the rest of the line, which must equal the case's text in
    // full.
    const auto line = botsim.waitForLine(std::regex("differs from the recording first in cycle (\\d+): (.*)$"));
    ASSERT_TRUE(line) << botsim.output();
    EXPECT_EQ((*line)[1], std::to_string(departure.fromCycle));
    EXPECT_EQ((*line)[2], departure.logged);
    const std::string output = botsim.output();
    // First and last occurrence coincide, so there is exactly one; the ASSERT above has ruled out
    // none. With a drive byte changed from cycle 3, cycles 3 to 6 all differ and still one line
    // appears.
    EXPECT_EQ(output.find("differs"), output.rfind("differs")) << "only the first difference is logged";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ReplayDeparture,
    ::testing::Values(Departure{"driveByte", 3, 0x09, false,
                                "requests equal (\"none\"); drive bytes differ: bot 1 sent 09, recorded 00"},
                      Departure{"request", 2, 0, true,
                                "the controller sent request \"none\", the recording has \"start-video\" (answered "
                                "\"video-started\"); drive bytes equal"},
                      Departure{"both", 2, 0x49, true,
                                "the controller sent request \"none\", the recording has \"start-video\" (answered "
                                "\"video-started\"); drive bytes differ: bot 1 sent 49, recorded 00"}),
    [](const auto& info) { return info.param.name; });

TEST(ReplayFileTest, RecordingThatCannotBeReplayedStopsBotsimWithTheReason) {
    const std::string empty = writeRecording("replay-empty-", 0);
    const std::string garbage = (fs::temp_directory_path() / ("replay-garbage-" + std::to_string(getpid()))).string();
    std::ofstream(garbage) << "not a recording at all";
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"missing", "/nonexistent/rec.pcapng", "cannot open the recording"},
        {"no cycle", empty, "holds no cycle"},
        {"not a recording", garbage, "holds no cycle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, output] = sim_testing::runProgram(BOTSIM_PATH, {"--port", "0", "--replay", c.path},
                                                              sim_testing::Streams::outputAndError);
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
    }
    fs::remove(empty);
    fs::remove(garbage);
}

}  // namespace
