// botsim's viewer: on a real X display (Xvfb) the window shows the arena as
// it is and goes with the server; without a display botsim serves headless.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

#include "sim/world/colour.h"
#include "sim/world/renderer.h"
#include "sim/world/world.h"
#include "tests/support/botsim_process.h"
#include "tests/support/control_client.h"
#include "tests/support/raw_client.h"
#include "tests/support/virtual_display.h"
#include "tests/support/wait_until.h"

namespace {

using namespace sim_testing;
using namespace std::chrono_literals;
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
    // Each look takes a screenshot, a program of its own: a tenth of a second between looks.
    return testing_support::pollUntil([&] { return pixelOfWindow(display, window, x, y) == want; },
                                      std::chrono::seconds(15), std::chrono::milliseconds(100));
}

// The window's id, once botsim's viewer shows it.
std::string viewerWindow(const std::string& display) {
    const std::string found =
        runOnDisplay(display, "xdotool search --sync --onlyvisible --name '^botsim arena$' | head -n1");
    return found.substr(0, found.find('\n'));
}

// At first the arena is drawn 900 x 600 pixels for its 3000 x 2000 mm, and
// the panel, 280 pixels wide, to its right.
constexpr int kArenaWidth = 900;
constexpr int kArenaHeight = 600;
const Colour kPanel{40, 40, 48};

// botsim with its viewer on a display of its own, large enough for the
// window to grow.
class ViewerTest : public ::testing::Test {
protected:
    // Starts botsim with these arguments besides --view; the window's id, once shown.
    std::string start(std::vector<std::string> arguments) {
        if (xvfb_.name().empty()) return "";
        setenv("DISPLAY", xvfb_.name().c_str(), 1);
        setenv("LSAN_OPTIONS", "suppressions=" SIM_LSAN_SUPPRESSIONS, 1);
        arguments.push_back("--view");
        botsim_.emplace(arguments);
        return viewerWindow(xvfb_.name());
    }
    const std::string& display() const { return xvfb_.name(); }
    BotsimProcess& botsim() { return *botsim_; }

private:
    VirtualDisplay xvfb_{1600, 1000};
    std::optional<BotsimProcess> botsim_;
};

TEST_F(ViewerTest, ShowsTheArenaLiveAndClosesWithTheServer) {
    const std::string id = start({"--port", "0", "--lockstep"});
    ASSERT_FALSE(id.empty()) << "no viewer window";
    BotsimProcess& server = botsim();

    // Bot 0 starts around (120, 480).
    const Colour botZero{255, 200, 0};
    const Colour track{0, 200, 0};
    EXPECT_TRUE(eventuallyColour(display(), id, 105, 480, botZero));
    // The scale bar at the bottom of the panel, 40 pixels up: 50 cm is 150 pixels, from x = 912.
    const Colour white{255, 255, 255};
    EXPECT_TRUE(eventuallyColour(display(), id, kArenaWidth + 13, kArenaHeight - 38, white));
    EXPECT_TRUE(eventuallyColour(display(), id, kArenaWidth + 160, kArenaHeight - 38, white));
    EXPECT_TRUE(eventuallyColour(display(), id, kArenaWidth + 164, kArenaHeight - 38, kPanel));
    RawClient client(server.port());
    ASSERT_TRUE(client.logIn("Viewer", "1"));
    ASSERT_EQ(client.exchange({0x09}, wire::kRequestBotBase)->status(), 3);
    for (int cycle = 1; cycle < 100; ++cycle) ASSERT_TRUE(client.exchange({0x09}));  // 200 mm east
    EXPECT_TRUE(eventuallyColour(display(), id, 105, 480, track)) << "the start is empty now";
    EXPECT_TRUE(eventuallyColour(display(), id, 165, 480, botZero)) << "bot 0 shows where it is";

    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
    EXPECT_EQ(findWindow(display(), "botsim arena"), "");
}

// The legend stays beside the arena: inside the arena's rectangle the window
// shows the picture the video shows, but for the bot numbers on the bots;
// the panel shows every bot's colour, and a sign while the world is paused.
TEST_F(ViewerTest, TheLegendIsBesideTheArenaWithEveryBotsColourAndThePause) {
    const std::string id = start({"--port", "0", "--lockstep", "--control", "0"});
    ASSERT_FALSE(id.empty()) << "no viewer window";
    const std::uint16_t controlPort = controlPortOf(botsim());
    ASSERT_TRUE(eventuallyColour(display(), id, 105, 480, Colour{255, 200, 0}));

    // Under lock-step with no client the world stands still at its start.
    const World world;
    Renderer renderer(world.floor(), kArenaWidth, kArenaHeight);
    const Picture& picture = renderer.render(world);
    const Screenshot shot(display(), id);
    ASSERT_TRUE(shot.valid());
    ASSERT_GE(shot.width(), kArenaWidth + 200);
    const auto onABotsNumber = [&](int x, int y) {
        for (const Bot& bot : world.bots()) {
            const double bx = bot.position.x * kArenaWidth / world.scenario().arena.width;
            const double by =
                (world.scenario().arena.height - bot.position.y) * kArenaHeight / world.scenario().arena.height;
            if (std::abs(x - bx) <= 12 && std::abs(y - by) <= 12) return true;
        }
        return false;
    };
    int differing = 0;
    std::string first;
    for (int y = 0; y < kArenaHeight; ++y)
        for (int x = 0; x < kArenaWidth; ++x) {
            if (onABotsNumber(x, y)) continue;
            const Pixel pixel = shot.at(x, y);
            const Colour want = picture.at(x, y);
            if (pixel.red == want.red && pixel.green == want.green && pixel.blue == want.blue) continue;
            if (differing++ == 0) first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    EXPECT_EQ(differing, 0) << "pixels inside the arena that are not the arena's, the first at " << first;

    const auto panelHas = [&](const Screenshot& panel, Colour colour) {
        for (int y = 0; y < panel.height(); ++y)
            for (int x = kArenaWidth; x < panel.width(); ++x) {
                const Pixel pixel = panel.at(x, y);
                if (pixel.red == colour.red && pixel.green == colour.green && pixel.blue == colour.blue) return true;
            }
        return false;
    };
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot)
        EXPECT_TRUE(panelHas(shot, botColour(bot))) << "the legend shows bot " << bot << "'s colour";
    const Colour sign{255, 80, 80};
    EXPECT_FALSE(panelHas(shot, sign));
    Control control(controlPort);
    control.expectOk({{"cmd", "pause"}});
    EXPECT_TRUE(testing_support::pollUntil([&] { return panelHas(Screenshot(display(), id), sign); }, 15s))
        << "a paused world shows its sign";
}

TEST_F(ViewerTest, TheDrawingGrowsWithTheWindowAndKeepsItsProportions) {
    const std::string id = start({"--port", "0", "--lockstep"});
    ASSERT_FALSE(id.empty()) << "no viewer window";
    const Colour botZero{255, 200, 0};
    ASSERT_TRUE(eventuallyColour(display(), id, 105, 480, botZero));

    // 1200 + 280 by 900: the arena's 3:2 fits 1200 x 800, 0.4 pixels a millimetre.
    runOnDisplay(display(), "xdotool windowsize " + id + " 1480 900");
    EXPECT_TRUE(eventuallyColour(display(), id, 140, 640, botZero)) << "bot 0 where the larger drawing has it";
    EXPECT_TRUE(eventuallyColour(display(), id, 1205, 5, kPanel)) << "the panel right of the larger drawing";
    EXPECT_TRUE(eventuallyColour(display(), id, 5, 850, Colour{0, 0, 0})) << "below the drawing: its proportions kept";
}

TEST(ViewerHeadless, WithoutADisplayBotsimServesHeadless) {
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
