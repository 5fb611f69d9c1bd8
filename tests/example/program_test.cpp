// The program bot-example in a real window on a private Xvfb display, against
// a scripted server on port 3000: its console lines, the window, the buttons,
// the sensor panel as a screenshot shows it, a message box, and quitting with
// "Beenden".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/example/port_relay.h"
#include "tests/host/bot_server.h"
#include "tests/host/video_server.h"
#include "tests/support/virtual_display.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace {

using namespace host_testing;
using namespace testing_support;

// Reads from fd until a line is complete; empty after limit or at its end.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // Takes a line from the buffer first, since one read may bring several. The newline is
    // dropped, and an unfinished last line is never returned. One deadline covers all rounds of
    // the loop.
    std::optional<std::string> next(std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd entry{fd_, POLLIN, 0};
            // A timeout or an interrupting signal goes round again, where the deadline decides.
            if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
};

// A child process with its standard output in a pipe; killed if still running.
class Child {
public:
    // When the pipe or the spawn fails, pid_ is -1 and started() is false; nothing is thrown for
    // it.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment, int keepFd = -1) {
        int out[2];
        // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on
        // descriptor 1 stays open there.
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Copying a descriptor onto itself clears its close-on-exec flag in the child, so keepFd
        // survives there.
        if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, keepFd);
        // The extra entries come first, because getenv takes the first match: this DISPLAY wins
        // over an inherited one.
        std::vector<std::string> environment(extraEnvironment);
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        // These arrays only point into argv and environment, so environment must be complete
        // before the first pointer is taken: growing it could move the strings.
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        args.push_back(nullptr);
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its writing end, or reading would never meet the end of the
        // pipe.
        close(out[1]);
        stdout_ = out[0];
        reader_ = LineReader(stdout_);
    }
    ~Child() {
        // A child already waited for is left alone, since its pid may belong to another process by
        // now.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) close(stdout_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    LineReader& output() { return reader_; }
    // The exit status once it has ended within limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = 20s) {
        int status = 0;
        // waitpid returns 0 while the child runs and its pid once it has ended, which also reaps
        // it. Call this only on a started child, as a pid of -1 would mean any child.
        if (!testing_support::pollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit))
            return std::nullopt;
        exited_ = true;
        // As in a shell, an end by signal counts from 128: SIGKILL, 9, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int stdout_ = -1;
    LineReader reader_{-1};
};

constexpr Pixel kBlack{0, 0, 0};
constexpr Pixel kWhite{255, 255, 255};

// Centre of the square of bot b, sensor s.
int squareX(int sensor) { return 310 + 30 * sensor; }
// Bot 4, sensor 2 has its centre at (370, 120).
int squareY(int bot) { return 32 + 22 * bot; }

// What a window manager sends when the user clicks a window's close box.
void clickCloseBox(const std::string& displayName, const std::string& window) {
    Display* display = XOpenDisplay(displayName.c_str());
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
}

// The program started on its own display (with arguments it ignores, unless
// a test asks for the camera), its first line read and its window found.
class ExampleProgram : public ::testing::Test {
protected:
    // Called from SetUp, when the derived fixture is complete, so an override takes effect.
    virtual std::vector<std::string> arguments() const { return {"--ignored", "argument"}; }

    void SetUp() override {
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        std::vector<std::string> argv{BOT_EXAMPLE_PROGRAM};
        for (const std::string& argument : arguments()) argv.push_back(argument);
        program = std::make_unique<Child>(
            argv, std::vector<std::string>{"DISPLAY=" + display.name(),
                                           "LSAN_OPTIONS=suppressions=" BOT_EXAMPLE_LSAN_SUPPRESSIONS});
        ASSERT_TRUE(program->started());
        // Read here so that the next line a test meets is the one printed at the end.
        EXPECT_EQ(program->output().next(), "NativeBotInterface instanciated.");
        ASSERT_TRUE(eventually(
            [&] {
                std::istringstream(runOnDisplay(display.name(), "xdotool search --name '^Bot Control$'")) >> window;
                return !window.empty();
            },
            20s))
            << "no window titled Bot Control";
    }

    void click(int x, int y) {
        runOnDisplay(display.name(), "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                                         std::to_string(y) + " click 1");
    }

    // The destruction line must be the very next one, so this also shows that nothing else was
    // printed since the first line.
    void expectEndWithDestructionLine() {
        EXPECT_EQ(program->waitForExit(), 0);
        EXPECT_EQ(program->output().next(), "NativeBotInterface destructed.");
    }

    // Declared before program and so destroyed after it: the child is gone before its display.
    VirtualDisplay display;
    std::unique_ptr<Child> program;
    std::string window;
};

// Goes through one session in order: the window before any connection, the request box, the login,
// the panel's colours and the end.
TEST_F(ExampleProgram, RunsInARealWindowShowsTheSensorsAndQuits) {
    BotServer server;
    server.setSensor(0, 0, {255, 0, 0});
    server.setSensor(0, 1, {0, 0, 255});
    server.setSensor(4, 2, {0, 255, 0});
    PortRelay relay(kExamplePort, server.port());
    ASSERT_TRUE(relay.listening()) << relay.error();

    std::string geometry = runOnDisplay(display.name(), "xwininfo -id " + window);
    EXPECT_NE(geometry.find("Width: 400\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Height: 250\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("IsViewable"), std::string::npos) << geometry;

    std::optional<Screenshot> shot;
    // The margin at (395, 5) is white once the window has painted itself, which tells a drawn
    // window from an empty one. shot must hold a screenshot before this is called.
    auto drawn = [&] { return shot->valid() && shot->at(395, 5) == kWhite; };
    ASSERT_TRUE(eventually(
        [&] {
            shot.emplace(display.name(), window);
            return drawn();
        },
        20s))
        << "the window was never drawn";
    // The buttons lie 20 pixels apart: for the third, the face is tested at (190, 50) and the
    // caption between y 43 and 57. Counting dark pixels finds text without depending on the font.
    for (int button = 0; button < 3; ++button) {
        SCOPED_TRACE("button " + std::to_string(button));
        EXPECT_NE(shot->at(190, 20 * button + 10), kWhite) << "a button face";
        EXPECT_GT(shot->darkPixels(40, 20 * button + 3, 160, 20 * button + 17), 20) << "its caption";
    }
    EXPECT_EQ(shot->at(100, 70), kWhite) << "nothing below the three buttons";
    EXPECT_EQ(shot->at(squareX(0), squareY(0)), kBlack) << "no reply yet";

    // "fahren..." before "Verbinden": the request box, a real window that OK closes.
    click(100, 30);
    std::string box;
    ASSERT_TRUE(eventually(
        [&] {
            std::istringstream(runOnDisplay(display.name(), "xdotool search --name '^Bot-Anforderung$'")) >> box;
            return !box.empty();
        },
        20s))
        << "no message box titled Bot-Anforderung";
    runOnDisplay(display.name(), "xdotool key --window " + box + " Return");
    // A closed box is either gone or no longer viewable; in both cases IsViewable is missing.
    EXPECT_TRUE(eventually(
        [&] { return runOnDisplay(display.name(), "xwininfo -id " + box).find("IsViewable") == std::string::npos; },
        20s))
        << "OK did not close the box";

    click(100, 10);  // Verbinden
    ASSERT_TRUE(eventually([&] { return !server.logins().empty(); }, 20s)) << "no login after Verbinden";

    // Red in the first square shows that a reply has come; the other squares are then judged in
    // the same screenshot.
    ASSERT_TRUE(eventually(
        [&] {
            shot.emplace(display.name(), window);
            return drawn() && shot->at(squareX(0), squareY(0)) == Pixel{255, 0, 0};
        },
        20s))
        << "the panel never showed bot 0's red sensor";
    EXPECT_EQ(shot->at(squareX(1), squareY(0)), (Pixel{0, 0, 255}));
    EXPECT_EQ(shot->at(squareX(2), squareY(4)), (Pixel{0, 255, 0}));
    EXPECT_EQ(shot->at(squareX(2), squareY(0)), kBlack);
    EXPECT_EQ(shot->at(squareX(0), squareY(7)), kBlack);
    // The first square has its centre at (310, 32) and its corner 10 pixels up and left of that;
    // two pixels further in, the colour must show.
    EXPECT_EQ(shot->at(300, 22), kBlack) << "the square's outline";
    EXPECT_EQ(shot->at(302, 24), (Pixel{255, 0, 0}));
    for (int bot = 0; bot < 8; ++bot) {
        EXPECT_GT(shot->darkPixels(220, 24 + 22 * bot, 290, 24 + 22 * bot + 16), 20) << "label of bot " << bot;
    }
    EXPECT_EQ(shot->at(250, 235), kWhite);
    EXPECT_EQ(shot->at(395, 5), kWhite);
    EXPECT_EQ(findWindow(display.name(), "Bot Video"), "") << "no camera unless asked for";

    click(100, 50);  // Beenden
    expectEndWithDestructionLine();
}

// No server runs here: the program must also end properly when it never connected.
TEST_F(ExampleProgram, ClosingTheWindowEndsTheProgramAsBeendenDoes) {
    clickCloseBox(display.name(), window);
    expectEndWithDestructionLine();
}

class ExampleProgramWithVideo : public ExampleProgram {
protected:
    std::vector<std::string> arguments() const override { return {"--video"}; }
};

TEST_F(ExampleProgramWithVideo, ShowsTheCameraOnceConnected) {
    VideoServer server(360, 240, 6);
    PortRelay relay(kExamplePort, server.port());
    ASSERT_TRUE(relay.listening()) << relay.error();
    EXPECT_EQ(findWindow(display.name(), "Bot Video"), "") << "no camera before Verbinden";

    click(100, 10);  // Verbinden
    std::string video;
    ASSERT_TRUE(eventually([&] { return !(video = findWindow(display.name(), "Bot Video")).empty(); }, 20s))
        << "no window titled Bot Video";
    EXPECT_EQ(server.videoRequests(), 1);
    // Twice the picture's size: each of its pixels covers a square of four.
    std::string difference;
    ASSERT_TRUE(eventually(
        [&] {
            Screenshot shot(display.name(), video);
            // The last picture is known only once the stream is done, and the window may lag
            // behind it, so a mismatch is tried again.
            if (!server.streamDone() || !shot.valid()) return false;
            // Checked on each try, so a wrong size fails the test even if a later try matches.
            EXPECT_EQ(shot.width(), 720);
            EXPECT_EQ(shot.height(), 480);
            difference = shot.differenceFrom(server.lastPicture().data(), 360, 240, 2);
            return difference.empty();
        },
        20s))
        << "the window never showed the last frame: " << difference;

    click(100, 50);  // Beenden
    expectEndWithDestructionLine();
}

}  // namespace
