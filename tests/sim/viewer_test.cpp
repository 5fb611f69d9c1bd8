// botsim's viewer: on a real X display (Xvfb) the window shows the arena as
// it is and goes with the server; without a display botsim serves headless.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sim/colour.h"
#include "tests/support/botsim_process.h"
#include "tests/support/raw_client.h"

extern char** environ;

namespace {

using namespace sim_testing;

// An Xvfb server for the life of the object. Display numbers are shared
// with whatever else runs on this machine, so it takes a random high one
// and tries again until one answers.
class Xvfb {
public:
    Xvfb() {
        std::random_device random;
        for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) {
            const std::string display = ":" + std::to_string(200 + random() % 700);
            if (start(display) && std::system(("xdpyinfo -display " + display + " >/dev/null 2>&1").c_str()) == 0)
                display_ = display;
            else
                stop();
        }
    }
    ~Xvfb() { stop(); }
    const std::string& display() const { return display_; }

private:
    // True once Xvfb reports itself ready on that display.
    bool start(const std::string& display) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) < 0) return false;
        // The write end must not be 3 itself: dup2 onto itself would keep its
        // close-on-exec flag, and Xvfb would find fd 3 closed.
        const int writeEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        close(fds[1]);
        fds[1] = writeEnd;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // -displayfd: the number goes there when ready
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string words[] = {"Xvfb", display, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const bool started = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // Kept open while Xvfb runs: it may write the line in pieces, and a
        // closed pipe would be fatal to it.
        readyPipe_ = fds[0];
        if (!started) {
            pid_ = -1;
            return false;
        }
        char got = 0;
        while (read(readyPipe_, &got, 1) == 1)
            if (got == '\n') return true;
        return false;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (readyPipe_ >= 0) close(readyPipe_);
        pid_ = -1;
        readyPipe_ = -1;
    }

    pid_t pid_ = -1;
    int readyPipe_ = -1;
    std::string display_;
};

std::string run(const std::string& command) {
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

// A window's picture as binary PPM from ImageMagick; the colour at (x, y).
std::optional<Colour> pixelOfWindow(const std::string& window, int x, int y) {
    const std::string ppm = run("import -window " + window + " -depth 8 ppm:- 2>/dev/null");
    int width = 0, height = 0, maximum = 0, headerLength = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &headerLength) != 3 || maximum != 255)
        return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(headerLength + 1) + (static_cast<std::size_t>(y) * width + x) * 3;
    if (x >= width || y >= height || at + 3 > ppm.size()) return std::nullopt;
    return Colour{static_cast<std::uint8_t>(ppm[at]), static_cast<std::uint8_t>(ppm[at + 1]),
                  static_cast<std::uint8_t>(ppm[at + 2])};
}

bool eventuallyColour(const std::string& window, int x, int y, Colour want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (pixelOfWindow(window, x, y) != want) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST(ViewerTest, ShowsTheArenaLiveAndClosesWithTheServer) {
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("LSAN_OPTIONS", "suppressions=" SIM_LSAN_SUPPRESSIONS, 1);
    BotsimProcess botsim({"--port", "0", "--lockstep", "--view"});
    const std::string window = run("xdotool search --sync --onlyvisible --name '^botsim arena$' | head -n1");
    ASSERT_FALSE(window.empty()) << botsim.output();
    const std::string id = window.substr(0, window.find('\n'));

    // 900 x 600 pixels for 3000 x 2000 mm: bot 0 starts around (120, 480).
    const Colour botZero{255, 200, 0};
    const Colour track{0, 200, 0};
    EXPECT_TRUE(eventuallyColour(id, 105, 480, botZero));
    // The scale bar at the bottom left: 1 m is 300 pixels, from x = 20.
    const Colour white{255, 255, 255};
    EXPECT_TRUE(eventuallyColour(id, 21, 579, white));
    EXPECT_TRUE(eventuallyColour(id, 318, 579, white));
    EXPECT_TRUE(eventuallyColour(id, 322, 579, Colour{30, 0, 60}));
    RawClient client(botsim.port());
    ASSERT_TRUE(client.logIn("Viewer", "1"));
    ASSERT_EQ(client.exchange({0x09}, wire::kRequestBotBase)->status(), 3);
    for (int cycle = 1; cycle < 100; ++cycle) ASSERT_TRUE(client.exchange({0x09}));  // 200 mm east
    EXPECT_TRUE(eventuallyColour(id, 105, 480, track)) << "the start is empty now";
    EXPECT_TRUE(eventuallyColour(id, 165, 480, botZero)) << "bot 0 shows where it is";

    botsim.signal(SIGTERM);
    EXPECT_EQ(botsim.waitForExit(), 0);
    EXPECT_EQ(run("xdotool search --onlyvisible --name '^botsim arena$'"), "");
}

TEST(ViewerTest, WithoutADisplayBotsimServesHeadless) {
    unsetenv("DISPLAY");
    BotsimProcess botsim({"--port", "0", "--view"});
    EXPECT_TRUE(botsim.waitForLine(std::regex("no display: running without the viewer"), std::chrono::seconds(5)));
    RawClient client(botsim.port());
    ASSERT_TRUE(client.logIn("Headless", "1"));
    const auto reply = client.exchange({}, wire::kRequestBotBase);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 3);
}

}  // namespace
