// botsim's viewer: on a real X display (Xvfb) the window shows the arena as
// it is and goes with the server; without a display botsim serves headless.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include "sim/colour.h"
#include "tests/support/botsim_process.h"
#include "tests/support/raw_client.h"
#include "tests/support/virtual_display.h"

namespace {

using namespace sim_testing;
using testing_support::findWindow;
using testing_support::Pixel;
using testing_support::runOnDisplay;
using testing_support::Screenshot;
using testing_support::VirtualDisplay;

// The colour at (x, y) of a window of the display.
std::optional<Colour> pixelOfWindow(const std::string& display, const std::string& window, int x, int y) {
    const Screenshot shot(display, window);
    if (!shot.valid() || x >= shot.width() || y >= shot.height()) return std::nullopt;
    const Pixel pixel = shot.at(x, y);
    return Colour{static_cast<std::uint8_t>(pixel.red), static_cast<std::uint8_t>(pixel.green),
                  static_cast<std::uint8_t>(pixel.blue)};
}

bool eventuallyColour(const std::string& display, const std::string& window, int x, int y, Colour want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (pixelOfWindow(display, window, x, y) != want) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST(ViewerTest, ShowsTheArenaLiveAndClosesWithTheServer) {
    VirtualDisplay xvfb;
    ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb.name().c_str(), 1);
    setenv("LSAN_OPTIONS", "suppressions=" SIM_LSAN_SUPPRESSIONS, 1);
    BotsimProcess botsim({"--port", "0", "--lockstep", "--view"});
    const std::string window =
        runOnDisplay(xvfb.name(), "xdotool search --sync --onlyvisible --name '^botsim arena$' | head -n1");
    ASSERT_FALSE(window.empty()) << botsim.output();
    const std::string id = window.substr(0, window.find('\n'));

    // 900 x 600 pixels for 3000 x 2000 mm: bot 0 starts around (120, 480).
    const Colour botZero{255, 200, 0};
    const Colour track{0, 200, 0};
    EXPECT_TRUE(eventuallyColour(xvfb.name(), id, 105, 480, botZero));
    // The scale bar at the bottom left: 1 m is 300 pixels, from x = 20.
    const Colour white{255, 255, 255};
    EXPECT_TRUE(eventuallyColour(xvfb.name(), id, 21, 579, white));
    EXPECT_TRUE(eventuallyColour(xvfb.name(), id, 318, 579, white));
    EXPECT_TRUE(eventuallyColour(xvfb.name(), id, 322, 579, Colour{30, 0, 60}));
    RawClient client(botsim.port());
    ASSERT_TRUE(client.logIn("Viewer", "1"));
    ASSERT_EQ(client.exchange({0x09}, wire::kRequestBotBase)->status(), 3);
    for (int cycle = 1; cycle < 100; ++cycle) ASSERT_TRUE(client.exchange({0x09}));  // 200 mm east
    EXPECT_TRUE(eventuallyColour(xvfb.name(), id, 105, 480, track)) << "the start is empty now";
    EXPECT_TRUE(eventuallyColour(xvfb.name(), id, 165, 480, botZero)) << "bot 0 shows where it is";

    botsim.signal(SIGTERM);
    EXPECT_EQ(botsim.waitForExit(), 0);
    EXPECT_EQ(findWindow(xvfb.name(), "botsim arena"), "");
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
