// The host's members over the link, against a scripted server: what each
// passes on after narrowing its int arguments, and that results come back
// unchanged.
#include <gtest/gtest.h>

#include <botlink/botlink.h>

#include "tests/host/bot_server.h"
#include "tests/host/recording_host.h"

namespace {

using namespace host_testing;
using testing_support::textField;

// Each test gets a host already logged in to its own scripted server on the loopback address. A
// test calls a member of the host, then compares the returned value with the expected one and,
// where a command goes out, reads what the server recorded. Commands also flow without a call, so
// tests note the command count and wait for a later entry instead of taking the newest.
class MemberInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        useTestWindows();
        host = std::make_unique<RecordingHost>();
        // A failed assertion here keeps the test body from running, so the tests can rely on a
        // live link.
        ASSERT_EQ(host->ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
    }
    void TearDown() override {
        CloseConnection();
        host.reset();
    }

    // The drive byte of bot in the first command sent after the call.
    std::uint8_t driveByteAfter(const std::function<void()>& call, int bot) {
        call();
        // Index commandCount() is the next command to arrive and may have been built before the
        // call, so the one after it is read.
        std::size_t from = server.commandCount() + 1;  // the one in flight may predate the call
        auto index = server.waitForCommand(from, [](const Command&) { return true; });
        EXPECT_TRUE(index.has_value());
        // 0xEE matches no drive byte in the table, so a timeout also fails the caller's
        // comparison.
        return index ? server.commands()[*index].driveBytes[bot] : 0xEE;
    }

    // Declared before host, so it is listening before SetUp connects and outlives the host.
    BotServer server;
    std::unique_ptr<RecordingHost> host;
};

TEST_F(MemberInterfaceTest, ConnectToServerLogsInAsTeamnameAndNarrowsThePort) {
    auto login = server.logins().at(0);
    EXPECT_EQ(login.teamName, textField("Teamname"));
    EXPECT_EQ(login.studentNumber, textField("Matr.Nr."));

    // Above 65535 only the low 16 bits count.
    CloseConnection();
    EXPECT_EQ(host->ConnectToServer("127.0.0.1", server.port() + 65536, "4711"), 0);
    EXPECT_EQ(server.logins().at(1).studentNumber, textField("4711"));

    // Connect's own result comes back: already connected, nothing listening.
    EXPECT_EQ(host->ConnectToServer("127.0.0.1", server.port(), "4711"), BOT_ALREADY_CONNECTED);
    // Without this close the next call would again report the existing link instead of trying the
    // closed port.
    CloseConnection();
    EXPECT_EQ(host->ConnectToServer("127.0.0.1", testing_support::closedPort(), "4711"), BOT_CONNECT_FAILED);
}

TEST_F(MemberInterfaceTest, DriveBotSwapsItsDriveValuesAndNarrowsToSignedBytes) {
    struct Case {
        int bot, first, second;
        int wireBot;
        std::uint8_t driveByte;  // as Drive(wireBot, speedA = second, speedB = first) encodes it
    };
    // The three rows for bot 0 expect different bytes in turn, so a byte left over from the row
    // before cannot pass.
    const Case cases[] = {
        {0, 1, 1, 0, 0x09},      // Drive(0, 1, 1)
        {0, 1, -1, 0, 0x48},     // Drive(0, -1, 1)
        {0, -1, 1, 0, 0x08},     // Drive(0, 1, -1)
        {1, 255, 255, 1, 0x49},  // 255 arrives as -1: Drive(1, -1, -1)
        {2, 1, 128, 2, 0x41},    // 128 arrives as -128: Drive(2, -128, 1)
        {259, 2, 3, 3, 0x1A},    // bot 259 arrives as 3: Drive(3, 3, 2)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "DriveBot(" << c.bot << ", " << c.first << ", " << c.second << ")");
        int result = -1;
        // The byte is looked up under the narrowed number: for bot 259 that is 259 - 256 = 3.
        EXPECT_EQ(driveByteAfter([&] { result = host->DriveBot(c.bot, c.first, c.second); }, c.wireBot), c.driveByte);
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(host->DriveBot(8, 1, 1), BOT_INVALID_BOT);
    CloseConnection();
    // Bot 0 is valid, so only the closed link can cause this result.
    EXPECT_EQ(host->DriveBot(0, 1, 1), BOT_NOT_CONNECTED);
}

TEST_F(MemberInterfaceTest, RequestsNarrowTheBotTo8BitsAndReturnTheServersAnswer) {
    struct Case {
        bool release;
        int bot;
        std::uint8_t requestCode;
        std::uint8_t answer;
        int result;
    };
    // A request sends the narrowed bot plus 1, a release the narrowed bot plus 9: 263 becomes 7
    // and is sent as 16. Code 0 marks a call that must send no request.
    const Case cases[] = {
        {false, 0, 1, 3, 0},
        {false, 256, 1, 5, 0},
        {false, 7, 8, 2, BOT_SERVER_STATUS_2},
        {true, 0, 9, 6, 0},
        {true, 263, 16, 4, BOT_SERVER_STATUS_4},
        {false, 8, 0, 3, BOT_INVALID_BOT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.release ? "Release " : "Request ") << c.bot);
        server.setRequestAnswer(c.answer);
        // Taken before the call and without skipping one, because the filter below passes over
        // commands that carry no request.
        std::size_t from = server.commandCount();
        int result = c.release ? host->ReleaseBotControl(c.bot) : host->RequestBotControl(c.bot);
        EXPECT_EQ(result, c.result);
        // The wait ends early when a request is found; the row expecting none uses its full time,
        // hence the short 50 ms.
        auto sent = server.waitForCommand(
            from, [](const Command& command) { return command.requestCode != 0; }, c.requestCode ? 10s : 50ms);
        if (c.requestCode) {
            ASSERT_TRUE(sent.has_value());
            EXPECT_EQ(server.commands()[*sent].requestCode, c.requestCode);
        } else {
            EXPECT_FALSE(sent.has_value());
        }
    }
}

TEST_F(MemberInterfaceTest, QueriesNarrowTheirIndicesAndSplitTheSensorChannels) {
    server.setPosition(1, 11, -22, 1.5f);
    server.setSensor(2, 1, {0xFF, 0, 0});
    server.setSensor(3, 0, {0x12, 0x34, 0x56});
    // Waits for the value set last, so that the earlier ones have arrived too.
    ASSERT_TRUE(eventually([&] { return host->GetSensorBlue(3, 0) == 0x56; }));

    EXPECT_EQ(host->GetBotX(1), 11);
    EXPECT_EQ(host->GetBotY(1), -22);
    EXPECT_FLOAT_EQ(host->GetBotAngle(1), 1.5f);
    EXPECT_EQ(host->GetBotX(65536 + 1), 11);  // low 16 bits: 1
    EXPECT_EQ(host->GetBotY(9), -22);         // the link reads bot 9 as bot 1

    struct Case {
        int bot, sensor;
        int red, green, blue;
    };
    // 255 must come back as 255, not -1. Sensor indices wrap at 256, so 257 reads sensor 1; the
    // last row reads a sensor that was never set.
    const Case cases[] = {
        {2, 1, 255, 0, 0}, {3, 0, 0x12, 0x34, 0x56}, {2, 256 + 1, 255, 0, 0}, {256 + 3, 0, 0x12, 0x34, 0x56},
        {2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bot " << c.bot << " sensor " << c.sensor);
        EXPECT_EQ(host->GetSensorRed(c.bot, c.sensor), c.red);
        EXPECT_EQ(host->GetSensorGreen(c.bot, c.sensor), c.green);
        EXPECT_EQ(host->GetSensorBlue(c.bot, c.sensor), c.blue);
    }
}

// SetUp has already connected the host, so the first check also shows that connecting does not set
// the flag.
TEST_F(MemberInterfaceTest, RunningFlagStartsClearAndKeepsWhatWasSet) {
    EXPECT_FALSE(host->IsRunning());
    host->SetRunning(true);
    EXPECT_TRUE(host->IsRunning());
    host->SetRunning(false);
    EXPECT_FALSE(host->IsRunning());
}

}  // namespace
