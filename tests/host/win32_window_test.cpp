// The host window as Windows itself sees it: the example controller's window
// read back through the system's own calls (title, size, buttons with their
// captions and identifiers), "Beenden" clicked as a user would, and the
// sensor panel's colours read from the window's pixels against the colours
// the scripted server reports; the camera window's pixels against the frame
// the server sent.
#include <gtest/gtest.h>

#include <botlink/botlink.h>

#include <atomic>
#include <cwchar>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "example/my_bot_library.h"
#include "host/video_window.h"
#include "tests/host/bot_server.h"
#include "tests/host/recording_host.h"
#include "tests/host/video_server.h"

namespace {

using namespace host_testing;

std::wstring textOf(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

std::wstring classOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::vector<HWND> childrenOf(HWND parent) {
    std::vector<HWND> children;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM found) {
            reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}

// A child's rectangle in its parent's client coordinates.
RECT placeOf(HWND child) {
    RECT place;
    GetWindowRect(child, &place);
    MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

struct Pixel {
    int red, green, blue;
    bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "(" << p.red << ", " << p.green << ", " << p.blue << ")";
}

// A pixel of the window's client area as it is drawn.
Pixel pixelAt(HWND window, int x, int y) {
    HDC dc = GetDC(window);
    COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

// A point of a window's client area and the colour it should show.
struct Spot {
    int x, y;
    Pixel colour;
};

// The window's pixels at the spots, read until they show the spots' colours
// (a window may be read halfway through a paint) or 20 s have passed: the
// last reading.
std::vector<Pixel> readUntilShown(HWND window, const std::vector<Spot>& spots) {
    std::vector<Pixel> expected, seen;
    for (const Spot& spot : spots) expected.push_back(spot.colour);
    eventually(
        [&] {
            seen.clear();
            for (const Spot& spot : spots) seen.push_back(pixelAt(window, spot.x, spot.y));
            return seen == expected;
        },
        20s);
    return seen;
}

constexpr Pixel kBlack{0, 0, 0};
constexpr Pixel kWhite{255, 255, 255};

// The example's window with its three buttons, as its program makes it.
class Win32HostWindow : public ::testing::Test {
protected:
    void SetUp() override {
        controller.AddButton("Verbinden", 0);
        controller.AddButton("fahren...", 1);
        controller.AddButton("Beenden", 2);
        window = controller.GetWindowHandle();
        ASSERT_NE(window, nullptr);
    }

    HWND button(int controlId) { return GetDlgItem(window, controlId); }

    // Runs the message loop while work runs on another thread once the window
    // shows; work's end clicks "Beenden". True when that click ended the loop.
    // Should it not, the loop is ended from here after a while, so that a
    // broken click fails the test instead of hanging it.
    bool runUntilBeendenClicked(const std::function<void()>& work) {
        std::atomic<bool> loopEnded{false};
        std::atomic<bool> endedFromHere{false};
        DWORD windowThread = GetCurrentThreadId();
        std::thread helper([&] {
            if (eventually([&] { return IsWindowVisible(window) != FALSE; }, 20s)) {
                work();
                SendMessageW(button(402), BM_CLICK, 0, 0);
            }
            if (!eventually([&] { return loopEnded.load(); }, 20s)) {
                endedFromHere = true;
                PostThreadMessageW(windowThread, WM_QUIT, 0, 0);
            }
        });
        controller.RunMessageLoop();
        loopEnded = true;
        helper.join();
        return !endedFromHere;
    }

    MyBotLibrary controller{GetModuleHandleW(nullptr), SW_SHOWNORMAL};
    HWND window = nullptr;
};

TEST_F(Win32HostWindow, IsAHiddenBotControlWindowOf400By250) {
    EXPECT_EQ(textOf(window), L"Bot Control");
    EXPECT_EQ(classOf(window), L"VexBotLibrary");
    EXPECT_FALSE(IsWindowVisible(window));
    RECT outer;
    ASSERT_TRUE(GetWindowRect(window, &outer));
    EXPECT_EQ(outer.right - outer.left, 400);
    EXPECT_EQ(outer.bottom - outer.top, 250);
}

TEST_F(Win32HostWindow, ButtonsAreSystemButtonsStackedWithIdentifier400PlusCommand) {
    struct Expected {
        std::wstring caption;
        int controlId;
        int top;
    };
    const Expected expected[] = {{L"Verbinden", 400, 0}, {L"fahren...", 401, 20}, {L"Beenden", 402, 40}};
    std::vector<HWND> children = childrenOf(window);
    ASSERT_EQ(children.size(), std::size(expected));
    for (std::size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(i);
        HWND child = children[i];
        EXPECT_EQ(_wcsicmp(classOf(child).c_str(), L"BUTTON"), 0) << classOf(child).c_str();
        EXPECT_EQ(textOf(child), expected[i].caption);
        EXPECT_EQ(GetDlgCtrlID(child), expected[i].controlId);
        EXPECT_TRUE(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);
        RECT place = placeOf(child);
        EXPECT_EQ(place.left, 0);
        EXPECT_EQ(place.top, expected[i].top);
        EXPECT_EQ(place.right, 200);
        EXPECT_EQ(place.bottom, expected[i].top + 20);
    }
}

TEST_F(Win32HostWindow, ClickingBeendenEndsTheMessageLoop) {
    EXPECT_TRUE(runUntilBeendenClicked([] {}));
}

TEST_F(Win32HostWindow, ThePanelShowsTheColoursTheServerReports) {
    BotServer server;
    server.setSensor(0, 0, {255, 0, 0});
    server.setSensor(0, 1, {0, 0, 255});
    server.setSensor(4, 2, {0, 255, 0});
    server.setSensor(7, 1, {12, 34, 56});
    ASSERT_EQ(controller.ConnectToServer("127.0.0.1", server.port(), "4711"), 0);
    ASSERT_TRUE(eventually([&] { return controller.GetSensorRed(0, 0) == 255; })) << "no reply arrived";

    // Centre of the square of a bot's sensor.
    auto squareX = [](int sensor) { return 310 + 30 * sensor; };
    auto squareY = [](int bot) { return 32 + 22 * bot; };
    struct Case {
        const char* what;
        int x, y;
        Pixel colour;
    };
    const Case cases[] = {
        {"bot 0, sensor 0", squareX(0), squareY(0), {255, 0, 0}},
        {"bot 0, sensor 1", squareX(1), squareY(0), {0, 0, 255}},
        {"bot 0, sensor 2", squareX(2), squareY(0), kBlack},
        {"bot 4, sensor 2", squareX(2), squareY(4), {0, 255, 0}},
        {"bot 7, sensor 1", squareX(1), squareY(7), {12, 34, 56}},
        {"bot 7, sensor 0", squareX(0), squareY(7), kBlack},
        {"outline of bot 0, sensor 0", 300, 22, kBlack},
        {"just inside the outline", 301, 23, {255, 0, 0}},
        {"background right of the squares", 385, 5, kWhite},
        {"background below the buttons", 100, 70, kWhite},
    };
    std::vector<Spot> spots;
    for (const Case& c : cases) spots.push_back({c.x, c.y, c.colour});
    std::vector<Pixel> seen;
    // The panel is repainted as replies arrive: read until it shows them all.
    bool ended = runUntilBeendenClicked([&] { seen = readUntilShown(window, spots); });
    CloseConnection();
    EXPECT_TRUE(ended);
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], cases[i].colour) << cases[i].what;
}

// The camera window: the last frame the server sent, scaled into the window's
// client area with its proportions kept. Sampled at the centre of where each
// of a grid of the frame's pixels lands, so the scaler's rounding at a
// block's edge does not matter.
TEST_F(Win32HostWindow, TheCameraWindowShowsTheLastFrameScaledIntoItsClientArea) {
    constexpr int kFrameWidth = 90;
    constexpr int kFrameHeight = 60;
    VideoServer server(kFrameWidth, kFrameHeight, 3);
    ASSERT_EQ(controller.ConnectToServer("127.0.0.1", server.port(), "4711"), 0);
    ASSERT_EQ(controller.ShowVideo(true), 0);
    HWND video = controller.GetVideoWindowHandle();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(textOf(video), L"Bot Video");

    std::vector<Spot> samples;  // each with the colour of the frame's pixel that lands there
    std::vector<Pixel> seen;
    bool ended = runUntilBeendenClicked([&] {
        if (!eventually([&] { return IsWindowVisible(video) && server.streamDone(); }, 20s)) return;
        RECT client;
        GetClientRect(video, &client);
        const PictureArea area = fitPicture(kFrameWidth, kFrameHeight, client.right, client.bottom);
        const Bytes& frame = server.lastPicture();
        for (int fy = 1; fy < kFrameHeight; fy += 7)
            for (int fx = 2; fx < kFrameWidth; fx += 11) {
                const std::uint8_t* bgr = &frame[(static_cast<std::size_t>(fy) * kFrameWidth + fx) * 3];
                const int x = area.left + (2 * fx + 1) * (area.right - area.left) / (2 * kFrameWidth);
                const int y = area.top + (2 * fy + 1) * (area.bottom - area.top) / (2 * kFrameHeight);
                samples.push_back({x, y, {bgr[2], bgr[1], bgr[0]}});
            }
        // Repainted once the frame has arrived: read until it shows.
        seen = readUntilShown(video, samples);
    });
    CloseConnection();
    EXPECT_TRUE(ended);
    ASSERT_FALSE(samples.empty()) << "the camera window did not show, or the stream did not end";
    ASSERT_EQ(seen.size(), samples.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], samples[i].colour) << "at " << samples[i].x << ", " << samples[i].y;
}

// Sends from another thread: delivered and answered while the loop runs,
// dropped with 0 when none runs, so that no sender waits for a loop that may
// never come.
TEST(Win32SendFromAnotherThread, IsDeliveredWhileTheLoopRunsAndEndsIt) {
    RecordingHost host;
    DWORD windowThread = GetCurrentThreadId();
    std::atomic<bool> loopEnded{false};
    std::thread user([&] {
        // Dropped until the loop runs: repeated until one arrives, so exactly one does.
        EXPECT_TRUE(eventually(
            [&] {
                host.SendWindowMessage(WM_COMMAND);
                return !host.commands().empty();
            },
            20s));
        host.SendWindowMessage(WM_DESTROY);
        if (!eventually([&] { return loopEnded.load(); }, 20s)) {
            ADD_FAILURE() << "the sent WM_DESTROY did not end the loop";
            PostThreadMessageW(windowThread, WM_QUIT, 0, 0);
        }
    });
    host.RunMessageLoop();
    loopEnded = true;
    user.join();
    EXPECT_EQ(host.commands(), std::vector<int>{-400});
}

TEST(Win32SendFromAnotherThread, WithoutALoopReturnsZeroAndDeliversNothing) {
    RecordingHost host;
    LRESULT result = -1;
    std::thread([&] { result = host.SendWindowMessage(WM_COMMAND); }).join();
    EXPECT_EQ(result, 0);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    EXPECT_TRUE(host.commands().empty());
}

}  // namespace
