// The "Bot Video" window on the headless backend, against a scripted server
// with a real FFV1 camera: ShowVideo starts the stream once per link, the
// window paints each new frame scaled to fit and nothing in between, and it
// is shown only while the video is on.
#include <gtest/gtest.h>

#include <botlink/botlink.h>

#include <atomic>
#include <thread>

#include "host/video_window.h"
#include "host/window.h"
#include "tests/host/bot_server.h"
#include "tests/host/headless_host.h"
#include "tests/host/video_server.h"

namespace {

using namespace host_testing;
using window::headless::describe;

class VideoWindowTest : public ::testing::Test {
protected:
    void SetUp() override { useHeadlessWindows(); }
    void TearDown() override { CloseConnection(); }
};

struct CopiedFrame {
    ResultCode result = BOT_NO_VIDEO_FRAME;
    std::uint32_t number = 0;
    Bytes bgr;
};
CopiedFrame copyVideoFrame() {
    std::int32_t width = 0, height = 0;
    CopiedFrame frame;
    CopyVideoFrame(nullptr, 0, &width, &height, nullptr);
    frame.bgr.resize(static_cast<std::size_t>(width) * height * 3);
    frame.result =
        CopyVideoFrame(frame.bgr.data(), static_cast<std::uint32_t>(frame.bgr.size()), nullptr, nullptr, &frame.number);
    return frame;
}

TEST_F(VideoWindowTest, ShowsTheLatestFrameScaledToFitAndPaintsOnlyNewFrames) {
    VideoServer server(360, 240, 12);
    RecordingHost host;
    ASSERT_EQ(host.ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
    ASSERT_EQ(host.ShowVideo(true), 0);
    EXPECT_EQ(server.videoRequests(), 1);
    HWND video = host.GetVideoWindowHandle();
    ASSERT_NE(video, nullptr);
    auto info = describe(video);
    EXPECT_EQ(info.text, "Bot Video");
    EXPECT_EQ(info.parent, nullptr);
    EXPECT_EQ(info.width, 720);
    EXPECT_EQ(info.height, 480);
    EXPECT_TRUE(info.visible);

    std::thread user([&] {
        // Sampled on the window thread by the window's timer, never drawn from the exchange thread.
        EXPECT_TRUE(eventually(
            [&] {
                if (!server.streamDone()) return false;
                auto drawing = window::headless::lastDrawing(video);
                return !drawing.images.empty() && drawing.images.back().bgr == server.lastPicture();
            },
            20s))
            << "the window never showed the stream's last frame";
        CopiedFrame copied = copyVideoFrame();
        ASSERT_EQ(copied.result, BOT_SUCCESS);
        auto drawing = window::headless::lastDrawing(video);
        ASSERT_EQ(drawing.images.size(), 1u);
        const auto& image = drawing.images[0];
        EXPECT_EQ(image.bgr, copied.bgr);
        EXPECT_EQ(image.width, 360);
        EXPECT_EQ(image.height, 240);
        EXPECT_EQ((PictureArea{image.left, image.top, image.right, image.bottom}), (PictureArea{0, 0, 720, 480}));
        ASSERT_EQ(drawing.rectangles.size(), 1u) << "a black ground under the picture";
        EXPECT_EQ(drawing.rectangles[0].fill, (window::Colour{0, 0, 0}));

        // Some more timer ticks without a new frame.
        ASSERT_TRUE(eventually([&] { return server.streamDone(); }));
        std::this_thread::sleep_for(200ms);
        // One paint when shown, then at most one per decoded frame: the
        // stream took far more timer ticks than it has frames.
        EXPECT_LE(window::headless::paintCount(video), static_cast<int>(copied.number) + 1);
        EXPECT_GE(window::headless::paintCount(video), 2);
        window::headless::clickCloseBox(host.GetWindowHandle());
    });
    host.RunMessageLoop();
    user.join();
}

TEST_F(VideoWindowTest, StartsTheStreamOncePerLinkAndTheCloseBoxOnlyHides) {
    VideoServer server(64, 48, 2);
    RecordingHost host;
    ASSERT_EQ(host.ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
    ASSERT_EQ(host.ShowVideo(true), 0);
    HWND video = host.GetVideoWindowHandle();
    ASSERT_EQ(host.ShowVideo(true), 0);
    EXPECT_EQ(server.videoRequests(), 1) << "shown already";

    EXPECT_EQ(host.ShowVideo(false), 0);
    EXPECT_FALSE(describe(video).visible);
    ASSERT_EQ(host.ShowVideo(true), 0);
    EXPECT_TRUE(describe(video).visible);
    EXPECT_EQ(server.videoRequests(), 1) << "the link still sends video";

    window::headless::clickCloseBox(video);
    EXPECT_FALSE(describe(video).visible);
    EXPECT_FALSE(describe(video).destroyed);
    EXPECT_FALSE(describe(host.GetWindowHandle()).destroyed);
    ASSERT_EQ(host.ShowVideo(true), 0);
    EXPECT_TRUE(describe(video).visible);
    EXPECT_EQ(server.videoRequests(), 1);

    // A new link has no stream of its own yet.
    server.hangUp();
    ASSERT_TRUE(eventually([] {
        BotLinkInfo info{};
        info.size = sizeof info;
        return GetLinkInfo(&info) == BOT_SUCCESS && info.connected == 0;
    }));
    ASSERT_EQ(host.ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
    EXPECT_FALSE(describe(video).visible);
    ASSERT_EQ(host.ShowVideo(true), 0);
    EXPECT_EQ(server.videoRequests(), 2);
    EXPECT_EQ(host.GetVideoWindowHandle(), video) << "one camera window";

    // Without a link there is no stream.
    CloseConnection();
    EXPECT_EQ(host.ShowVideo(true), BOT_NOT_CONNECTED);
    EXPECT_FALSE(describe(video).visible);
}

TEST_F(VideoWindowTest, StaysHiddenWhenTheStreamCannotStart) {
    struct Case {
        const char* name;
        bool connect;
        std::uint8_t answer;
        int result;
    };
    const Case cases[] = {
        {"no link", false, wire::status::kVideoStarted, BOT_NOT_CONNECTED},
        {"refused by the server", true, wire::status::kVideoUnavailable, BOT_REFUSED_VIDEO_UNAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseConnection();
        VideoServer server(64, 48, 1, c.answer);
        RecordingHost host;
        if (c.connect) {
            ASSERT_EQ(host.ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
        }
        EXPECT_EQ(host.ShowVideo(true), c.result);
        ASSERT_NE(host.GetVideoWindowHandle(), nullptr);
        EXPECT_FALSE(describe(host.GetVideoWindowHandle()).visible);
    }
}

// Reads whether the camera is shown on the window thread, where the window's
// state changes, whenever its one button is pressed.
class ProbingHost : public RecordingHost {
public:
    void OnCommand(int) override { videoShown = describe(GetVideoWindowHandle()).visible; }
    std::atomic<bool> videoShown{true};
};

TEST_F(VideoWindowTest, HidesWhenTheLinkEnds) {
    VideoServer server(64, 48, 3);
    ProbingHost host;
    host.AddButton("probe", 0);
    ASSERT_EQ(host.ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
    ASSERT_EQ(host.ShowVideo(true), 0);
    HWND video = host.GetVideoWindowHandle();
    EXPECT_TRUE(describe(video).visible);
    HWND probe = window::headless::children(host.GetWindowHandle()).at(0);
    std::thread user([&] {
        EXPECT_TRUE(eventually([&] { return !window::headless::lastDrawing(video).images.empty(); }))
            << "no frame shown";
        server.hangUp();
        EXPECT_TRUE(eventually([&] {
            window::headless::click(probe);
            return !host.videoShown;
        })) << "still shown after the link ended";
        window::headless::clickCloseBox(host.GetWindowHandle());
    });
    host.RunMessageLoop();
    user.join();
}

TEST_F(VideoWindowTest, AHostThatWasRefusedShowsNoCamera) {
    RecordingHost first;
    RecordingHost second;
    EXPECT_EQ(second.ShowVideo(true), -1);
    EXPECT_EQ(second.GetVideoWindowHandle(), nullptr);
}

TEST(PictureFitTest, KeepsTheProportionsAndCentres) {
    struct Case {
        int width, height;
        PictureArea expected;
    };
    const Case cases[] = {
        {360, 240, {0, 0, 720, 480}},     // the same proportions, twice the size
        {1440, 960, {0, 0, 720, 480}},    // half the size
        {720, 240, {0, 120, 720, 360}},   // wide: bars above and below
        {100, 400, {300, 0, 420, 480}},   // tall: bars left and right
        {1920, 1080, {0, 37, 720, 442}},  // 16:9 rounds down
        {1, 100000, {359, 0, 360, 480}},  // never narrower than a pixel
        {0, 240, {0, 0, 0, 0}},           // no picture
        {360, -1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(fitPicture(c.width, c.height, 720, 480), c.expected);
    }
}

}  // namespace
