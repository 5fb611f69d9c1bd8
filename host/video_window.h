// The host's second window, "Bot Video": the camera's latest frame, scaled to
// fit. The exchange thread only decodes; this window's timer, on the window
// thread, fetches a frame with CopyVideoFrame when a new one has arrived and
// repaints, so the window is refreshed at most once per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "host/window.h"

// Where a picture of width x height lands when scaled to fit an area of
// areaWidth x areaHeight: as large as it fits with its proportions kept,
// centred.
struct PictureArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const PictureArea&, const PictureArea&) = default;
};
PictureArea fitPicture(int width, int height, int areaWidth, int areaHeight);

// Window thread only, like the host that owns it.
class VideoWindow {
public:
    static constexpr int kWidth = 720;  // twice the simulated camera's picture
    static constexpr int kHeight = 480;

    VideoWindow() = default;
    // Hides the window; it stays for the next host of the process.
    ~VideoWindow();
    VideoWindow(const VideoWindow&) = delete;
    VideoWindow& operator=(const VideoWindow&) = delete;

    // Shows the window, first asking the server for the stream unless this
    // link already sends it; the window is hidden when the request fails.
    // False hides it (the stream goes on). The request's ResultCode, or 0.
    int show(bool visible);
    // A new link runs: it sends no video until asked.
    void forgetStream();
    HWND handle() const { return window_; }

    // From the window's procedure.
    void onTimer();
    void paint(window::Painter& painter);
    void hide();

private:
    // The "Bot Video" window of the process; false when it cannot be made.
    bool make();

    HWND window_ = nullptr;
    bool visible_ = false;
    bool streaming_ = false;  // this link sends video
    bool haveFrame_ = false;
    std::uint32_t frameNumber_ = 0;  // of the frame in frame_
    std::int32_t frameWidth_ = 0;
    std::int32_t frameHeight_ = 0;
    std::vector<std::uint8_t> frame_;
};
