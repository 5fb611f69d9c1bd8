// The example's three buttons against a scripted server on port 3000, on the
// headless backend: what reaches the server and every message box.
#include <gtest/gtest.h>

#include <botlink/botlink.h>

#include <thread>

#include "example/my_bot_library.h"
#include "tests/example/port_relay.h"
#include "tests/host/bot_server.h"
#include "tests/host/headless_host.h"

namespace {

using namespace host_testing;
using window::headless::messageBoxes;
using window::headless::ShownMessageBox;

// The controller takes button numbers straight through OnCommand; just the quit test runs a window
// and its message loop. The link and the list of shown boxes belong to the process, not to this
// object, so SetUp resets both.
class ExampleCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        useHeadlessWindows();
        // A link left open by earlier code in this process would make the first OnCommand(0) fail
        // as already connected.
        CloseConnection();
        window::headless::forgetMessageBoxes();
    }
    // Runs before the members are destroyed, so the client hangs up while the relay and the server
    // still exist.
    void TearDown() override { CloseConnection(); }

    // The server, reachable where the example looks for it.
    void serveOnExamplePort() {
        // Must come before OnCommand(0), which has no port to choose. Tests that skip this helper
        // leave relay null and the port unserved.
        relay = std::make_unique<PortRelay>(kExamplePort, server.port());
        ASSERT_TRUE(relay->listening()) << relay->error();
    }

    // Compares the whole list since SetUp, in order, so a second call in one test must name the
    // earlier boxes too. The size check comes first because the loop indexes both lists.
    void expectBoxes(const std::vector<std::pair<std::string, std::string>>& expected) {
        auto shown = messageBoxes();
        ASSERT_EQ(shown.size(), expected.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].text, expected[i].first);
            EXPECT_EQ(shown[i].title, expected[i].second);
        }
    }

    // Destruction runs upwards: the controller first, then the relay, whose thread is joined
    // before the server it connects to goes away.
    BotServer server;
    std::unique_ptr<PortRelay> relay;
    MyBotLibrary controller{nullptr, SW_SHOWDEFAULT};
};

const std::pair<std::string, std::string> kConnectFailed{"Verbindung fehlgeschlagen.", "Netzwerk"};
// The byte FC is the u umlaut in Windows-1252, so the box text is compared as single bytes, not as
// UTF-8. The escape ends there because g is no hexadecimal digit.
const std::pair<std::string, std::string> kBotUnavailable{"Bot ist nicht verf\xFCgbar.", "Bot-Anforderung"};

TEST_F(ExampleCommandTest, ConnectLogsInOnceAndASecondPressFails) {
    serveOnExamplePort();
    controller.OnCommand(0);
    expectBoxes({});
    ASSERT_EQ(server.logins().size(), 1u);
    EXPECT_EQ(server.logins()[0].teamName, testing_support::textField("Teamname"));
    EXPECT_EQ(server.logins()[0].studentNumber, testing_support::textField("Matr.Nr."));

    testing::internal::CaptureStderr();
    controller.OnCommand(0);
    const std::string console = testing::internal::GetCapturedStderr();
    expectBoxes({kConnectFailed});
    EXPECT_NE(console.find("already connected to localhost:3000"), std::string::npos) << console;
    EXPECT_EQ(server.logins().size(), 1u);
    EXPECT_TRUE(server.waitForCycles(5)) << "the first link goes on";
}

TEST_F(ExampleCommandTest, ConnectWithoutAServerShowsTheNetworkBoxAndTellsTheConsoleWhy) {
    std::string error;
    // A foreign program on the port would accept the connection and change the outcome, so the
    // test stops here instead.
    ASSERT_TRUE(portIsFree(kExamplePort, error)) << error;
    testing::internal::CaptureStderr();
    controller.OnCommand(0);
    const std::string console = testing::internal::GetCapturedStderr();
    expectBoxes({kConnectFailed});
    const std::string why = "connecting to localhost:3000 failed: " + std::string(BotResultText(BOT_CONNECT_FAILED)) +
                            " (code 10): connect to localhost:3000 (127.0.0.1): connection refused\n";
    // Compares the first line with its newline. Without any newline npos + 1 wraps to 0, the
    // substring is empty and the check fails.
    EXPECT_EQ(console.substr(0, console.find('\n') + 1), why);  // the headless message box follows
}

TEST_F(ExampleCommandTest, DriveBeforeConnectingShowsTheRequestBox) {
    controller.OnCommand(1);
    expectBoxes({kBotUnavailable});
    EXPECT_FALSE(controller.IsRunning());
}

TEST_F(ExampleCommandTest, DriveRefusedByTheServerShowsTheRequestBoxAndDrivesNothing) {
    serveOnExamplePort();
    controller.OnCommand(0);
    server.setRequestAnswer(2);
    // Commands before this index were sent before the press and say nothing about it.
    std::size_t from = server.commandCount();
    controller.OnCommand(1);
    expectBoxes({kBotUnavailable});
    EXPECT_FALSE(controller.IsRunning());
    // Gives a wrongly sent drive byte time to arrive before the commands are copied.
    ASSERT_TRUE(server.waitForCycles(3));
    auto sent = server.commands();
    bool requested = false;
    for (std::size_t i = from; i < sent.size(); ++i) {
        // Proves that the request reached the server; the same box also appears when there is no
        // connection at all.
        requested = requested || sent[i].requestCode == 1;
        EXPECT_EQ(sent[i].driveBytes[0], 0);
    }
    EXPECT_TRUE(requested);
}

TEST_F(ExampleCommandTest, DriveGrantedSetsBotZeroStraightAheadAndRuns) {
    serveOnExamplePort();
    server.setSensor(0, 0, {0, 255, 0});  // on the track: the cycle rule keeps going straight
    server.setSensor(0, 1, {0, 255, 0});
    controller.OnCommand(0);
    std::size_t from = server.commandCount();
    controller.OnCommand(1);
    expectBoxes({});
    EXPECT_TRUE(controller.IsRunning());
    auto request = server.waitForCommand(from, [](const Command& c) { return c.requestCode == 1; });
    ASSERT_TRUE(request.has_value());
    // The search starts at the request's index, so a drive byte sent before the request would not
    // count.
    EXPECT_TRUE(server.waitForCommand(*request, [](const Command& c) { return c.driveBytes[0] == 0x09; }));
}

TEST_F(ExampleCommandTest, OtherCommandNumbersDoNothing) {
    serveOnExamplePort();
    // With the relay up, a number wrongly taken for connect would show as a login. 2 is left out
    // because it quits.
    for (int command : {3, -1, 400, -395}) controller.OnCommand(command);
    expectBoxes({});
    EXPECT_TRUE(server.logins().empty());
    EXPECT_FALSE(controller.IsRunning());
}

TEST_F(ExampleCommandTest, QuitBeforeConnectingEndsTheLoopWithoutNetworkTraffic) {
    serveOnExamplePort();
    controller.AddButton("Verbinden", 0);
    controller.AddButton("fahren...", 1);
    controller.AddButton("Beenden", 2);
    HWND window = controller.GetWindowHandle();
    // RunMessageLoop blocks this thread until the quit button is pressed, so a second thread plays
    // the user. It waits for a first paint before it clicks the third child, the button added
    // last.
    std::thread user([&] {
        EXPECT_TRUE(eventually([&] { return window::headless::paintCount(window) >= 1; }));
        window::headless::click(window::headless::children(window).at(2));
    });
    controller.RunMessageLoop();
    user.join();
    EXPECT_FALSE(window::headless::describe(window).destroyed);
    EXPECT_TRUE(server.logins().empty());
    expectBoxes({});
}

}  // namespace
