// Drive, Kick and the queries.
#include "protocol/drive_byte.h"
#include "tests/link/link_fixture.h"
#include "tests/support/poll_until.h"

namespace testing_support {
namespace {

// Checks bot commands and queries at three depths: encodeDrive alone against a table, Drive and
// Kick over a live link to a fake server, and the queries against a reply with known values.
// CommandsTest connects before each of its tests and compares both the shared drive bytes in
// linkState() and the commands the server received. The offline test runs without that fixture
// because it needs the link closed.
struct DriveCase {
    int speedA;
    int speedB;
    std::uint8_t expected;
};

class DriveTableTest : public ::testing::TestWithParam<DriveCase> {};

TEST_P(DriveTableTest, SpeedsBecomeTheDriveByte) {
    const DriveCase& c = GetParam();
    EXPECT_EQ(wire::encodeDrive(0, static_cast<std::int8_t>(c.speedA), static_cast<std::int8_t>(c.speedB)), c.expected);
    // The first argument is the byte as it stands: its kick bit must survive while the other seven
    // bits are replaced, so 1, 1 gives 0x89 here and 0x09 above.
    EXPECT_EQ(wire::encodeDrive(wire::kKickBit, static_cast<std::int8_t>(c.speedA), static_cast<std::int8_t>(c.speedB)),
              c.expected | wire::kKickBit);
}

// Bits 0 to 2 hold the size of speedB modulo 8, bits 3 to 5 that of speedA, and bit 6 is set when
// speedA is negative. So -3, -2 gives 0x40 + 3 * 8 + 2 = 0x5A, and 9, 10 wraps to 1, 2, which is
// 0x0A. Exact opposites send speedB as 0: 3, -3 gives 0x18.
INSTANTIATE_TEST_SUITE_P(Table, DriveTableTest,
                         ::testing::Values(DriveCase{1, 1, 0x09}, DriveCase{-1, -1, 0x49}, DriveCase{1, -1, 0x08},
                                           DriveCase{-1, 1, 0x48}, DriveCase{3, 2, 0x1A}, DriveCase{-3, -2, 0x5A},
                                           DriveCase{3, -3, 0x18}, DriveCase{-3, 3, 0x58}, DriveCase{0, 0, 0x00},
                                           DriveCase{9, 10, 0x0A}, DriveCase{-128, 5, 0x45}, DriveCase{-3, 0, 0x58},
                                           // speedB negative, speedA not, no opposites: direction follows speedA
                                           DriveCase{0, -3, 0x03}, DriveCase{2, -1, 0x11}, DriveCase{127, -128, 0x38},
                                           DriveCase{-128, -128, 0x40}),
                         [](const auto& info) {
                             // GoogleTest allows no minus sign in a test name, so -3, 3 becomes
                             // minus3_3.
                             auto name = [](int v) { return (v < 0 ? "minus" : "") + std::to_string(v < 0 ? -v : v); };
                             return name(info.param.speedA) + "_" + name(info.param.speedB);
                         });

class CommandsTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        server_ = std::make_unique<FakeServer>(serveReplies([](int, const Command&) { return withStatus(0); }));
        ASSERT_EQ(connectTo(*server_), BOT_SUCCESS);
    }
    void TearDown() override {
        // The server goes last, so the fixture's own teardown still has a peer at the other end of
        // the link.
        LinkTest::TearDown();
        server_.reset();
    }
    // Waits until the server has received a command that carries byte for bot.
    bool sent(int bot, std::uint8_t byte) {
        return pollUntil(
            [&] {
                // Searches all commands so far, not just the latest. A byte already sent earlier
                // in the same test would match at once, so ask only for one that is new.
                for (const Command& command : server_->commands())
                    if (command.driveBytes[bot] == byte) return true;
                return false;
            },
            2000ms);
    }
    std::unique_ptr<FakeServer> server_;
};

TEST_F(CommandsTest, DriveAndKickReachTheWireAndKeepEachOther) {
    ASSERT_EQ(Kick(2, 1), BOT_SUCCESS);
    ASSERT_EQ(Drive(2, 1, 1), BOT_SUCCESS);
    EXPECT_EQ(linkState().driveBytes[2].load(), 0x89);
    EXPECT_TRUE(sent(2, 0x89));
    ASSERT_EQ(Kick(2, 0), BOT_SUCCESS);
    EXPECT_EQ(linkState().driveBytes[2].load(), 0x09);
    EXPECT_TRUE(sent(2, 0x09));
    ASSERT_EQ(Kick(5, 200), BOT_SUCCESS);  // any non-zero value fires
    EXPECT_EQ(linkState().driveBytes[5].load(), 0x80);
}

TEST_F(CommandsTest, InvalidBotChangesNoByte) {
    ASSERT_EQ(Drive(0, 3, 2), BOT_SUCCESS);
    EXPECT_EQ(Drive(8, 1, 1), BOT_INVALID_BOT);
    EXPECT_EQ(Kick(8, 1), BOT_INVALID_BOT);
    EXPECT_EQ(Kick(300, 1), BOT_INVALID_BOT);
    // Bot 0 holds 0x1A beforehand so that an index wrapped modulo 8 would show: Drive(8, 1, 1)
    // would have turned it into 0x09.
    for (int bot = 0; bot < 8; ++bot) EXPECT_EQ(linkState().driveBytes[bot].load(), bot == 0 ? 0x1A : 0) << bot;
}

TEST_F(CommandsTest, ConcurrentDriveAndKickLoseNoChange) {
    // Both threads change the same byte, the kicker its top bit and this thread the other seven.
    // An unprotected read and write could put back the other's old bits. Each side ends with a
    // fixed call, so the final byte must combine both: 0x80 and 0x1A.
    std::thread kicker([] {
        for (int i = 0; i < 20000; ++i) Kick(4, static_cast<std::uint8_t>(i % 2));
        Kick(4, 1);
    });
    for (int i = 0; i < 20000; ++i) Drive(4, static_cast<std::int8_t>(i % 8), static_cast<std::int8_t>(-(i % 5)));
    Drive(4, 3, 2);
    kicker.join();
    EXPECT_EQ(linkState().driveBytes[4].load(), 0x80 | 0x1A);
}

TEST(CommandsOffline, CommandsWithoutALinkReturn24BeforeLookingAtTheBot) {
    // The link is shared by the whole process, so one left by an earlier test is closed first.
    CloseConnection();
    EXPECT_EQ(Drive(0, 1, 1), BOT_NOT_CONNECTED);
    EXPECT_EQ(Drive(8, 1, 1), BOT_NOT_CONNECTED);
    EXPECT_EQ(Kick(0, 1), BOT_NOT_CONNECTED);
    EXPECT_EQ(Kick(300, 1), BOT_NOT_CONNECTED);
}

TEST_F(LinkTest, QueriesReduceTheIndexAndPackTheSensors) {
    Reply reply;
    for (int b = 0; b < 8; ++b) {
        reply.bots[b].x = 1000 + b;
        reply.bots[b].y = -2000 - b;
        // Multiples of 0.25 are exact in a float, so the angles can be compared with EXPECT_EQ.
        reply.bots[b].angle = 0.25f * static_cast<float>(b);
        for (int s = 0; s < 3; ++s) {
            reply.bots[b].sensors[s][0] = static_cast<std::uint8_t>(16 * b + s);
            reply.bots[b].sensors[s][1] = static_cast<std::uint8_t>(100 + s);
            reply.bots[b].sensors[s][2] = static_cast<std::uint8_t>(200 + b);
        }
    }
    reply.bots[0].sensors[0][0] = 255;
    reply.bots[0].sensors[0][1] = 0;
    reply.bots[0].sensors[0][2] = 128;
    reply.ballX = 123456;
    reply.ballY = -654321;
    FakeServer server(serveReplies([reply](int, const Command&) { return reply; }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    CloseConnection();  // the queries answer from the last reply after the link has ended

    // The three sensor values fill the bytes from the top down and the lowest byte stays 0: 255,
    // 0, 128 gives FF 00 80 00.
    EXPECT_EQ(GetPhotoSensorValue(0, 0), 0xFF008000u);
    EXPECT_EQ(GetBallXPos(), 123456);
    EXPECT_EQ(GetBallYPos(), -654321);
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(GetXPos(static_cast<std::uint16_t>(b)), 1000 + b);
        EXPECT_EQ(GetYPos(static_cast<std::uint16_t>(b)), -2000 - b);
        EXPECT_EQ(GetAngle(static_cast<std::uint16_t>(b)), 0.25f * static_cast<float>(b));
    }
    // Bot indexes are taken modulo 8 (65535 becomes 7) and sensor indexes modulo 3 (255 becomes
    // 0), where Drive and Kick refuse a bot out of range.
    EXPECT_EQ(GetXPos(9), GetXPos(1));
    EXPECT_EQ(GetYPos(65535), GetYPos(7));
    EXPECT_EQ(GetAngle(10), GetAngle(2));
    EXPECT_EQ(GetPhotoSensorValue(0, 3), GetPhotoSensorValue(0, 0));
    EXPECT_EQ(GetPhotoSensorValue(0, 4), GetPhotoSensorValue(0, 1));
    EXPECT_EQ(GetPhotoSensorValue(0, 255), GetPhotoSensorValue(0, 0));
    EXPECT_EQ(GetPhotoSensorValue(13, 2), GetPhotoSensorValue(5, 2));
    EXPECT_EQ(GetPhotoSensorValue(5, 2), (16u * 5 + 2) << 24 | 102u << 16 | 205u << 8);
}

}  // namespace
}  // namespace testing_support
