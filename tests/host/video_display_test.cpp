// The "Bot Video" window in a real FLTK window on a private Xvfb display, in
// this process: its pixels, read back from the X server, are the frame that
// CopyVideoFrame gives, each frame pixel covering a square of four.
#include <gtest/gtest.h>

#include <botlink/botlink.h>

#include <cstdlib>
#include <thread>

#include "tests/host/bot_server.h"
#include "tests/host/headless_host.h"
#include "tests/host/video_server.h"
#include "tests/support/virtual_display.h"

namespace {

using namespace host_testing;
using testing_support::findWindow;
using testing_support::Screenshot;
using testing_support::VirtualDisplay;

class VideoDisplayTest : public ::testing::Test {
protected:
    void TearDown() override { CloseConnection(); }
};

TEST_F(VideoDisplayTest, TheWindowShowsTheFrameThatCopyVideoFrameGives) {
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.name().c_str(), 1);  // before the first window: the FLTK backend
    VideoServer server(360, 240, 8);
    RecordingHost host;
    ASSERT_FALSE(window::headless::active());
    ASSERT_EQ(host.ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
    ASSERT_EQ(host.ShowVideo(true), 0);

    std::thread user([&] {
        std::string video;
        EXPECT_TRUE(eventually([&] { return !(video = findWindow(display.name(), "Bot Video")).empty(); }, 20s))
            << "no window titled Bot Video";
        std::string difference = "nothing compared";
        EXPECT_TRUE(eventually(
            [&] {
                if (!server.streamDone()) return false;
                std::int32_t width = 0, height = 0;
                CopyVideoFrame(nullptr, 0, &width, &height, nullptr);
                Bytes frame(static_cast<std::size_t>(width) * height * 3);
                if (CopyVideoFrame(frame.data(), static_cast<std::uint32_t>(frame.size()), nullptr, nullptr, nullptr) !=
                    BOT_SUCCESS)
                    return false;
                Screenshot shot(display.name(), video);
                if (!shot.valid()) return false;
                difference = shot.differenceFrom(frame.data(), width, height, 2);
                return difference.empty();
            },
            20s))
            << difference;
        host.SendWindowMessage(WM_DESTROY);
    });
    host.RunMessageLoop();
    user.join();
}

}  // namespace
