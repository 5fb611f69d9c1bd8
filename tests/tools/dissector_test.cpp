// The Wireshark dissector, run by tshark over a recording made with the
// recording writer: every field comes out with the value that was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "protocol/packets.h"
#include "protocol/recording_format.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using recording::Direction;

// Each test builds a recording in memory, the file header from SetUp and then one block for each
// add, and tshark() writes it out and returns what the dissector makes of it. Every call writes
// the whole file anew, so a test can ask for different fields of the same packets.
class DissectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell returns a nonzero status when it cannot find the program, so this covers a
        // missing tshark too. A skip in SetUp keeps the test body from running.
        if (std::system("tshark --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
        // The process id keeps test processes that run at the same time apart; within one process
        // the tests take turns, and TearDown removes the file between them.
        path_ = (fs::temp_directory_path() / ("dissector-test-" + std::to_string(getpid()) + ".pcapng")).string();
        Bytes block(recording::kLargestPacketBlock);
        file_.assign(block.begin(),
                     block.begin() + static_cast<std::ptrdiff_t>(recording::writeFileHeader(block.data())));
    }
    // Runs after a skip as well, when path_ is still empty; remove just returns false for a file
    // that does not exist.
    void TearDown() override { fs::remove(path_); }

    void add(Direction direction, std::uint64_t cycle, const Bytes& packet,
             recording::Origin origin = recording::Origin::live) {
        Bytes block(recording::kLargestPacketBlock);
        // The time stamp follows from the cycle: cycle 0 gets 1,000,000,000 and cycle 1 twice
        // that. Packets of one cycle share a stamp and are told apart by their order in the file.
        const std::size_t size = recording::writePacketBlock(block.data(), 1'000'000'000ull * (cycle + 1), direction,
                                                             cycle, packet.data(), packet.size(), origin);
        file_.insert(file_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
    }

    // Each packet's values of the fields, separated by '|' (several
    // occurrences of one field by ',').
    std::vector<std::string> fields(const std::vector<std::string>& names) {
        // The '|' is quoted because the shell would otherwise take it for a pipe. A field that a
        // packet lacks still gets its column, left empty, so positions stay the same for all
        // packets.
        std::string options = "-T fields -E separator='|' -E occurrence=a -E aggregator=,";
        for (const std::string& name : names) options += " -e " + name;
        return tshark(options);
    }

    // tshark's output lines with the given options over the recording.
    std::vector<std::string> tshark(const std::string& options) {
        // The stream is a temporary that ends with this statement, which flushes and closes the
        // file before tshark opens it.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(file_.data()), static_cast<std::streamsize>(file_.size()));
        const std::string command =
            "tshark -X lua_script:" TOOLS_DIR "/wireshark/botlink.lua -r " + path_ + " " + options + " 2>/dev/null";
        std::vector<std::string> lines;
        std::FILE* pipe = popen(command.c_str(), "r");
        char line[16384];
        // fgets hands over at most 16383 characters at a time, so a longer output line would
        // arrive as several entries and upset the line counts.
        while (std::fgets(line, sizeof line, pipe)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            lines.push_back(text);
        }
        pclose(pipe);
        return lines;
    }

    std::string path_;
    // The recording so far, as the bytes that go to the file.
    Bytes file_;
};

TEST_F(DissectorTest, HandshakeFieldsComeOutAsSent) {
    Bytes greeting(wire::kGreetingSize);
    wire::writeGreeting(greeting.data());
    add(Direction::toClient, 0, greeting);
    Bytes login(wire::kLoginSize);
    wire::writeLogin(login.data(), wire::makeLogin("Blue Team", "Referee"));
    add(Direction::toServer, 0, login);
    const std::vector<std::string> lines =
        fields({"botlink.direction", "botlink.cycle", "botlink.length", "botlink.greeting.magic",
                "botlink.greeting.version", "botlink.login.team", "botlink.login.student"});
    ASSERT_EQ(lines.size(), 2u);
    // Direction 1 is towards the client and 0 towards the server. The greeting leaves the two
    // login columns empty, and the login leaves the two greeting columns empty.
    EXPECT_EQ(lines[0], "1|0|20|BOT_SERVER_VRN|2||");
    EXPECT_EQ(lines[1], "0|0|66|||Blue Team|Referee");
}

TEST_F(DissectorTest, CommandDriveBytesAndRequestByName) {
    struct Case {
        std::array<std::uint8_t, wire::kBotCount> driveBytes;
        std::uint8_t request;
        const char* expected;
    };
    // A drive byte holds kick in bit 7, reverse in bit 6, speed_a in bits 5 to 3 and speed_b in
    // bits 2 to 0. 0x5A is 0 1 011 010: no kick, reverse, speeds 3 and 2. 0xC0 sets both flags
    // over zero speeds and 0xFF fills every part, so a field cut at the wrong bit changes a
    // column.
    const Case cases[] = {
        {{0x09, 0, 0, 0, 0, 0, 0, 0xFF},
         1,
         "0x09,0x00,0x00,0x00,0x00,0x00,0x00,0xff|0,0,0,0,0,0,0,1|0,0,0,0,0,0,0,1|1,0,0,0,0,0,0,7|1,0,0,0,0,0,0,7|1"},
        {{0xC0, 0x5A, 0, 0, 0, 0, 0, 0},
         17,
         "0xc0,0x5a,0x00,0x00,0x00,0x00,0x00,0x00|1,0,0,0,0,0,0,0|1,1,0,0,0,0,0,0|0,3,0,0,0,0,0,0|0,2,0,0,0,0,0,0|17"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Bytes command(wire::kCommandSize);
        wire::writeCommand(command.data(), {.driveBytes = cases[i].driveBytes, .requestCode = cases[i].request});
        // The cases become cycles 1 and 2, the numbers that the info lines below begin with.
        add(Direction::toServer, i + 1, command);
    }
    const std::vector<std::string> lines =
        fields({"botlink.drive", "botlink.drive.kick", "botlink.drive.reverse", "botlink.drive.speed_a",
                "botlink.drive.speed_b", "botlink.request"});
    // This has to stop the test, since the loop below indexes lines by case.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], cases[i].expected) << i;
    // The request's name, as the packet list shows it.
    const std::vector<std::string> info = fields({"_ws.col.Info"});
    ASSERT_EQ(info.size(), 2u);
    // The first \"request\" is the column's label and the second belongs to the name of code 1,
    // \"request bot 0\".
    EXPECT_EQ(info[0], "cycle 1: command, request request bot 0");
    EXPECT_EQ(info[1], "cycle 2: command, request start video");
}

TEST_F(DissectorTest, ReplyStatusBotsBallAndVideoPayloads) {
    wire::ReplyHeader header;
    header.status = wire::status::kVideoStarted;
    header.type = wire::kTypeVideoSetup;
    // Each bot gets values of its own, so that swapped or repeated bots would show, and negative
    // ones, so that reading them as unsigned would too. The angles are steps of 0.5, which a float
    // holds exactly and which print without a rounding tail.
    for (std::size_t b = 0; b < wire::kBotCount; ++b)
        header.bots[b] = {static_cast<std::int32_t>(b) * 100 - 50,
                          -static_cast<std::int32_t>(b),
                          0.5f * b,
                          {{static_cast<std::uint8_t>(b), 1, 2}, {3, 4, 5}, {255, 0, 128}}};
    header.ballX = 1800;
    header.ballY = -1200;
    Bytes setup(wire::kReplyFixedSize + wire::kVideoSetupSize);
    header.length = static_cast<std::uint16_t>(setup.size());
    wire::writeReplyHeader(setup.data(), header);
    wire::writeVideoSetup(setup.data() + wire::kReplyFixedSize, {360, 240});
    add(Direction::toClient, 1, setup);
    for (const std::size_t chunk : {wire::kMaxPayload, std::size_t{0}}) {
        // The 0x77 filling remains only in the payload; the header written next covers the fixed
        // part, and the bots and ball it leaves out are expected as zeros.
        Bytes reply(wire::kReplyFixedSize + chunk, 0x77);
        wire::writeReplyHeader(reply.data(), {.length = static_cast<std::uint16_t>(reply.size()),
                                              .status = 200,
                                              .type = wire::kTypeVideoChunk});
        add(Direction::toClient, 2, reply);
    }
    const std::vector<std::string> lines =
        fields({"botlink.length", "botlink.status", "botlink.type", "botlink.bot.x", "botlink.bot.y",
                "botlink.bot.angle", "botlink.sensor.red", "botlink.ball.x", "botlink.ball.y", "botlink.video.width",
                "botlink.video.height", "botlink.chunk.length", "botlink.chunk.ends_frame"});
    ASSERT_EQ(lines.size(), 3u);
    // The length 212 is the 204 bytes of the fixed part and 8 of the set-up. Bot 3, for one, has x
    // 3 * 100 - 50 = 250, y -3, angle 1.5 and the reds 3, 3 and 255 of its three sensors. The last
    // two columns are empty because a set-up has no chunk fields.
    EXPECT_EQ(lines[0], "212|6|2|-50,50,150,250,350,450,550,650|0,-1,-2,-3,-4,-5,-6,-7|0,0.5,1,1.5,2,2.5,3,3.5|"
                        "0,3,255,1,3,255,2,3,255,3,3,255,4,3,255,5,3,255,6,3,255,7,3,255|1800|-1200|360|240||");
    // A full chunk promises more; the empty one after it ends the frame.
    const std::string zeros = "0,0,0,0,0,0,0,0";
    // x, y and angle have one value a bot, but red has one a sensor, three a bot, so its column
    // holds 24 zeros.
    const std::string noBots = zeros + "|" + zeros + "|" + zeros + "|" + zeros + "," + zeros + "," + zeros;
    EXPECT_EQ(lines[1], "10204|200|1|" + noBots + "|0|0|||10000|0");
    EXPECT_EQ(lines[2], "204|200|1|" + noBots + "|0|0|||0|1");
    const std::vector<std::string> info = fields({"_ws.col.Info"});
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0], "cycle 1: reply, status video started, video set-up 360x240");
    // Status 200 is expected as its bare number, while status 6 above comes out by its name.
    EXPECT_EQ(info[1], "cycle 2: reply, status 200, video chunk of 10000 bytes");
    EXPECT_EQ(info[2], "cycle 2: reply, status 200, video chunk of 0 bytes");
}

// A recording started mid-stream opens with the video set-up received before
// it, marked as carried over; the packets after it are live.
TEST_F(DissectorTest, CarriedOverSetUpIsMarked) {
    Bytes setup(wire::kReplyFixedSize + wire::kVideoSetupSize);
    wire::writeReplyHeader(setup.data(),
                           {.length = static_cast<std::uint16_t>(setup.size()), .type = wire::kTypeVideoSetup});
    wire::writeVideoSetup(setup.data() + wire::kReplyFixedSize, {64, 48});
    // The origin is passed outright here, since add otherwise marks a packet as live; the reply of
    // cycle 40 below relies on that default and is expected with origin 0.
    add(Direction::toClient, 3, setup, recording::Origin::carriedOver);
    Bytes reply(wire::kReplyFixedSize);
    wire::writeReplyHeader(reply.data(), {});
    add(Direction::toClient, 40, reply);
    const std::vector<std::string> lines = fields({"botlink.origin", "botlink.cycle", "_ws.col.Info"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1|3|cycle 3: reply, status none, video set-up 64x48 (carried over from before the recording)");
    EXPECT_EQ(lines[1], "0|40|cycle 40: reply, status none");
}

TEST_F(DissectorTest, ColumnsShowTheDirectionAndTheTreeNamesTypeZeroAndUnits) {
    Bytes command(wire::kCommandSize);
    wire::writeCommand(command.data(), wire::Command{});
    add(Direction::toServer, 1, command);
    wire::ReplyHeader header;
    // Only bot 0 gets values and the ball stays at 0, so the position texts looked for below can
    // come only from this bot.
    header.bots[0] = {1500, 700, 1.25f, {}};
    Bytes reply(wire::kReplyFixedSize);
    wire::writeReplyHeader(reply.data(), header);
    add(Direction::toClient, 1, reply);

    const std::vector<std::string> columns = fields({"_ws.col.Source", "_ws.col.Destination"});
    EXPECT_EQ(columns, (std::vector<std::string>{"client|server", "server|client"}));

    const std::vector<std::string> tree = tshark("-V");
    // -V prints the field trees of both packets as plain text, and this looks for a text anywhere
    // in them, as part of a line. It does not tell which packet the line belongs to.
    const auto shows = [&](const std::string& text) {
        return std::any_of(tree.begin(), tree.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(shows("Type: no video (0)"));
    EXPECT_TRUE(shows("X (mm): 1500"));
    EXPECT_TRUE(shows("Y (mm): 700"));
    EXPECT_TRUE(shows("Angle (rad): 1.25"));
    EXPECT_TRUE(shows("Ball X (mm): 0"));
}

}  // namespace
