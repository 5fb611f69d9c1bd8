// The sensor panel as the headless backend records it: eight labels and 24
// squares in the colours the server reports, repainted while a link runs.
#include <gtest/gtest.h>

#include <botlink/botlink.h>

#include <map>
#include <optional>
#include <thread>

#include "host/window.h"
#include "tests/host/bot_server.h"
#include "tests/host/headless_host.h"

namespace {

using namespace host_testing;
using window::Colour;
using window::headless::Drawing;

// TearDown closes the link after each test, because one left open would make the next
// ConnectToServer return BOT_ALREADY_CONNECTED.
class SensorPanelTest : public ::testing::Test {
protected:
    void SetUp() override { useHeadlessWindows(); }
    void TearDown() override { CloseConnection(); }
};

// Squares are recorded bot by bot with three sensors each, so bot 2 sensor 1 is entry 3 * 2 + 1 =
// 7.
std::optional<Colour> squareColour(const Drawing& drawing, int bot, int sensor) {
    auto index = static_cast<std::size_t>(3 * bot + sensor);
    // A drawing without that square gives nullopt, which equals no colour, so a caller that polls
    // simply tries again.
    if (index >= drawing.rectangles.size()) return std::nullopt;
    return drawing.rectangles[index].fill;
}

// The layout, and the colour of every square (black unless listed).
void expectPanel(const Drawing& drawing, const std::map<std::pair<int, int>, Colour>& colours) {
    // The counts are asserted first because the loops below index both lists without a check of
    // their own.
    ASSERT_EQ(drawing.texts.size(), 8u);
    ASSERT_EQ(drawing.rectangles.size(), 24u);
    for (int bot = 0; bot < 8; ++bot) {
        SCOPED_TRACE("bot " + std::to_string(bot));
        const auto& label = drawing.texts[static_cast<std::size_t>(bot)];
        EXPECT_EQ(label.text, "Bot #" + std::to_string(bot));
        EXPECT_EQ(label.x, 220);
        EXPECT_EQ(label.y, 24 + 22 * bot);
        for (int sensor = 0; sensor < 3; ++sensor) {
            SCOPED_TRACE("sensor " + std::to_string(sensor));
            // For bot 6 sensor 2 this is entry 20, with left 360, top 154, right 380 and bottom
            // 174: 20 by 20 pixels, 10 apart across and 2 apart down.
            const auto& square = drawing.rectangles[static_cast<std::size_t>(3 * bot + sensor)];
            EXPECT_EQ(square.left, 300 + 30 * sensor);
            EXPECT_EQ(square.top, 22 + 22 * bot);
            EXPECT_EQ(square.right, 320 + 30 * sensor);
            EXPECT_EQ(square.bottom, 42 + 22 * bot);
            auto listed = colours.find({bot, sensor});
            Colour expected = listed == colours.end() ? Colour{0, 0, 0} : listed->second;
            EXPECT_EQ(square.fill, expected);
        }
    }
}

TEST_F(SensorPanelTest, SquaresShowTheColoursTheSensorsSee) {
    BotServer server;
    RecordingHost host;
    ASSERT_EQ(host.ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
    // All sensors report 0, as before the first reply: 24 black squares.
    expectPanel(window::headless::paintNow(host.GetWindowHandle()), {});

    server.setSensor(0, 0, {255, 0, 0});
    server.setSensor(0, 1, {0, 0, 255});
    server.setSensor(6, 2, {0x12, 0x34, 0x56});
    // The colour set last has arrived, so the two set before it are there as well.
    ASSERT_TRUE(eventually([&] { return host.GetSensorBlue(6, 2) == 0x56; }));
    // paintNow returns the drawing directly, so this test needs no message loop.
    expectPanel(window::headless::paintNow(host.GetWindowHandle()),
                {{{0, 0}, {255, 0, 0}}, {{0, 1}, {0, 0, 255}}, {{6, 2}, {0x12, 0x34, 0x56}}});
}

TEST_F(SensorPanelTest, AWindowWhoseHostIsGoneDrawsNoPanel) {
    HWND window;
    {
        RecordingHost host;
        window = host.GetWindowHandle();
        // Shows that the panel was drawn while the host lived; the empty drawing below then means
        // that it went with the host.
        EXPECT_EQ(window::headless::paintNow(window).texts.size(), 8u);
    }
    Drawing drawing = window::headless::paintNow(window);
    EXPECT_TRUE(drawing.texts.empty());
    EXPECT_TRUE(drawing.rectangles.empty());
}

TEST_F(SensorPanelTest, PanelIsRepaintedWhileALinkRunsAndOnlyThen) {
    // A link that was already running would cause repaints and spoil the count of exactly one.
    CloseConnection();
    BotServer server;
    RecordingHost host;
    HWND window = host.GetWindowHandle();
    // The message loop occupies the main thread, so connecting, changing colours and closing the
    // window happen here.
    std::thread user([&] {
        EXPECT_TRUE(eventually([&] { return window::headless::paintCount(window) >= 1; }));
        // No link: no cycles, so nothing asks for another paint.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(window::headless::paintCount(window), 1);

        EXPECT_EQ(host.ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
        // Nothing below asks for a paint: the panel's own timer does.
        server.setSensor(2, 1, {0, 255, 0});
        // lastDrawing only reads what was recorded, whereas paintNow would paint by itself and
        // hide a timer that does not work.
        EXPECT_TRUE(eventually([&] {
            return squareColour(window::headless::lastDrawing(window), 2, 1) == Colour{0, 255, 0};
        }));
        // A second change shows that repainting goes on, and is not a single paint caused by
        // connecting.
        server.setSensor(2, 1, {0, 0, 255});
        EXPECT_TRUE(eventually([&] {
            return squareColour(window::headless::lastDrawing(window), 2, 1) == Colour{0, 0, 255};
        }));
        // Ends the loop below; without it RunMessageLoop would not return.
        window::headless::clickCloseBox(window);
    });
    host.RunMessageLoop();
    // The thread uses server, host and window by reference, so it must finish before they go out
    // of scope.
    user.join();
}

}  // namespace
