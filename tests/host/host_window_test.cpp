// The host window on the headless backend: construction and the
// single-instance rule, buttons, WM_COMMAND, and every way the loop ends.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/window.h"
#include "tests/host/bot_server.h"
#include "tests/host/headless_host.h"

namespace {

using namespace host_testing;
using window::headless::describe;

// Puts a host through its life without a display: each test constructs one, acts on its window
// through simulated clicks or sent messages, and compares the recorded commands and the described
// window with what it expects. The tests share process-wide state, namely the chosen backend, the
// list of message boxes and activeLibrary. The fixture prepares the first two; the third is null
// again only once a test's hosts have gone out of scope. Where the loop has to run, a second
// thread acts as the user, because RunMessageLoop holds the window's thread until a quit.
class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the first host, since the backend is chosen once per process.
        useHeadlessWindows();
        // Boxes recorded by an earlier test would upset the exact counts below.
        window::headless::forgetMessageBoxes();
    }
};

TEST_F(HostWindowTest, FirstConstructionLeavesAHiddenBotControlWindow) {
    // The inner scope destroys the host before the capture is read, so the text holds the
    // destructor's line too.
    testing::internal::CaptureStdout();
    {
        RecordingHost host;
        ASSERT_TRUE(window::headless::active());
        EXPECT_EQ(activeLibrary.load(), &host);
        EXPECT_FALSE(host.IsRunning());
        ASSERT_NE(host.GetWindowHandle(), nullptr);
        auto info = describe(host.GetWindowHandle());
        EXPECT_EQ(info.className, "VexBotLibrary");
        EXPECT_EQ(info.text, "Bot Control");
        EXPECT_EQ(info.x, 0);
        EXPECT_EQ(info.y, 0);
        EXPECT_EQ(info.width, 400);
        EXPECT_EQ(info.height, 250);
        EXPECT_FALSE(info.visible);
        EXPECT_TRUE(window::headless::children(host.GetWindowHandle()).empty());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "NativeBotInterface instanciated.\nNativeBotInterface destructed.\n");
    EXPECT_TRUE(window::headless::messageBoxes().empty());
    EXPECT_EQ(activeLibrary.load(), nullptr);
}

TEST_F(HostWindowTest, SecondConstructionIsRefusedAndTheFirstGoesOn) {
    RecordingHost first;
    first.AddButton("Eins", 0);
    // Starts after the first host's construction, so the two expected lines come from the refused
    // host alone.
    testing::internal::CaptureStdout();
    {
        RecordingHost second;
        EXPECT_EQ(second.GetWindowHandle(), nullptr);
        EXPECT_EQ(activeLibrary.load(), &first);
        ASSERT_EQ(window::headless::messageBoxes().size(), 1u);
        EXPECT_EQ(window::headless::messageBoxes()[0].text, "VexBotLibrary kann nur einmal instanziiert werden.");
        EXPECT_EQ(window::headless::messageBoxes()[0].title, "Fehler");
        // A refused host may be used as a program would: nothing happens.
        second.AddButton("Zwei", 1);
        second.RunMessageLoop();
        EXPECT_EQ(second.SendWindowMessage(WM_DESTROY), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "NativeBotInterface instanciated.\nNativeBotInterface destructed.\n");
    // The refused host's destructor must leave the registration of the first untouched.
    EXPECT_EQ(activeLibrary.load(), &first);
    window::headless::click(window::headless::children(first.GetWindowHandle()).at(0));
    EXPECT_EQ(first.commands(), std::vector<int>{0});
}

TEST_F(HostWindowTest, AHostMayBeMadeAgainAfterTheFirstIsGone) {
    { RecordingHost first; }
    RecordingHost again;
    EXPECT_EQ(activeLibrary.load(), &again);
    EXPECT_NE(again.GetWindowHandle(), nullptr);
    EXPECT_TRUE(window::headless::messageBoxes().empty());
}

// Position follows the order of adding, the identifier follows the command: for {5, -3} the
// buttons sit at y 0 and 20 with identifiers 405 and 397. Each case takes a new host, so stacking
// starts at 0 again.
TEST_F(HostWindowTest, ButtonsStackDownwardsWithIdentifier400PlusCommand) {
    struct Case {
        std::vector<int> commands;
    };
    for (const Case& c : {Case{{0, 1, 2}}, Case{{7}}, Case{{5, -3}}}) {
        RecordingHost host;
        for (int command : c.commands) host.AddButton(("B" + std::to_string(command)).c_str(), command);
        auto buttons = window::headless::children(host.GetWindowHandle());
        ASSERT_EQ(buttons.size(), c.commands.size());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            SCOPED_TRACE("command " + std::to_string(c.commands[i]));
            auto info = describe(buttons[i]);
            EXPECT_EQ(info.className, "BUTTON");
            EXPECT_EQ(info.text, "B" + std::to_string(c.commands[i]));
            EXPECT_EQ(info.parent, host.GetWindowHandle());
            EXPECT_EQ(info.x, 0);
            EXPECT_EQ(info.y, 20 * static_cast<int>(i));
            EXPECT_EQ(info.width, 200);
            EXPECT_EQ(info.height, 20);
            EXPECT_TRUE(info.visible);
            EXPECT_EQ(info.controlId, 400 + c.commands[i]);
            window::headless::click(buttons[i]);
        }
        // No loop runs here: the clicks on this thread have already delivered their commands, in
        // click order.
        EXPECT_EQ(host.commands(), c.commands);
    }
}

TEST_F(HostWindowTest, WmCommandPassesTheLow16BitsMinus400WithoutRangeTest) {
    RecordingHost host;
    struct Case {
        WPARAM wParam;
        int command;
    };
    // The high word must not matter: 5 gives 5 - 400 = -395 with either 0 or 0xFFFF above it. The
    // low word counts as unsigned, so 0xFFFF gives 65535 - 400 = 65135.
    const Case cases[] = {
        {MAKEWPARAM(5, 0), -395},       {MAKEWPARAM(5, 0xFFFF), -395}, {MAKEWPARAM(401, 1), 1},
        {MAKEWPARAM(0xFFFF, 0), 65135}, {MAKEWPARAM(0, 0), -400},
    };
    std::vector<int> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(window::sendMessage(host.GetWindowHandle(), WM_COMMAND, c.wParam, 1234), 0);
        expected.push_back(c.command);
    }
    EXPECT_EQ(host.commands(), expected);
}

// A host whose button 2 does what the example's "Beenden" does.
class QuittingHost : public RecordingHost {
public:
    // Records the command first, then sends from inside the handler, so the send is nested in the
    // message being handled.
    void OnCommand(int command) override {
        RecordingHost::OnCommand(command);
        if (command == 2) {
            EXPECT_EQ(SendWindowMessage(WM_DESTROY), 0);
        }
    }
};

TEST_F(HostWindowTest, EveryQuitPathEndsTheLoop) {
    struct Case {
        const char* name;
        std::function<void(QuittingHost&)> quit;  // runs on another thread while the loop runs
        // A sent WM_DESTROY ends the loop but leaves the window existing and visible; only the
        // close box really destroys it.
        bool windowDestroyed;
    };
    const Case cases[] = {
        {"button sends WM_DESTROY on the window thread",
         [](QuittingHost& host) { window::headless::click(window::headless::children(host.GetWindowHandle()).at(2)); },
         false},
        {"WM_DESTROY sent from another thread",
         [](QuittingHost& host) { EXPECT_EQ(host.SendWindowMessage(WM_DESTROY), 0); }, false},
        {"close box", [](QuittingHost& host) { window::headless::clickCloseBox(host.GetWindowHandle()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuittingHost host;
        for (int command : {0, 1, 2}) host.AddButton("B", command);
        std::thread user([&] {
            // A paint shows that the loop has begun. Quitting earlier could lose the send, as a
            // send from another thread without a running loop is dropped, and RunMessageLoop would
            // then never return.
            EXPECT_TRUE(eventually([&] { return window::headless::paintCount(host.GetWindowHandle()) >= 1; }));
            c.quit(host);
        });
        host.RunMessageLoop();
        user.join();
        auto info = describe(host.GetWindowHandle());
        EXPECT_EQ(info.showCommand, SW_SHOWDEFAULT);
        EXPECT_EQ(info.destroyed, c.windowDestroyed);
        EXPECT_EQ(info.visible, !c.windowDestroyed);
    }
}

TEST_F(HostWindowTest, SendWindowMessageOnTheWindowThreadBeforeTheLoopQuitsItAtOnce) {
    RecordingHost host;
    EXPECT_EQ(host.SendWindowMessage(WM_DESTROY), 0);
    host.RunMessageLoop();  // returns: the quit was posted before it began
    EXPECT_FALSE(describe(host.GetWindowHandle()).destroyed);
}

// This thread sits in join and handles no messages, so a send that waited for it would deadlock.
TEST_F(HostWindowTest, ASendFromAnotherThreadWithoutARunningLoopDoesNotWait) {
    RecordingHost host;
    // Starts at -1 so that the 0 checked below must come from the call.
    LRESULT result = -1;
    std::thread other([&] { result = window::sendMessage(host.GetWindowHandle(), WM_COMMAND, 401, 0); });
    other.join();
    EXPECT_EQ(result, 0);
    // 401 would have arrived as command 1; the message is dropped.
    EXPECT_TRUE(host.commands().empty());
}

}  // namespace
