#include "host/video_window.h"

#include <botlink/botlink.h>

#include <algorithm>
#include <limits>

namespace {

constexpr int kFrameTimer = 1;
// Often enough to show every frame of a 25 or 50 frame-per-second stream;
// a tick without a new frame paints nothing.
constexpr int kFrameCheckMs = 20;
constexpr window::Colour kBlack{0, 0, 0};
// Below the "Bot Control" window (400 x 250 at the top-left corner), so that
// neither hides the other, also on a screen of 1024 x 768.
constexpr int kLeft = 0;
constexpr int kTop = 280;

// One "Bot Video" window per process, as the layer's windows live as long as
// the process; the host that shows it owns it. Window thread only.
HWND processWindow = nullptr;
VideoWindow* owner = nullptr;

LRESULT videoWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        window::Painter& painter = window::beginPaint(window);
        if (owner) owner->paint(painter);
        window::endPaint(window);
        return 0;
    }
    case WM_TIMER:
        if (wParam != kFrameTimer) break;
        if (owner) owner->onTimer();
        return 0;
    case WM_CLOSE:
        // The close box hides the camera; the program goes on.
        if (owner) {
            owner->hide();
        } else {
            window::showWindow(window, SW_HIDE);
        }
        return 0;
    }
    return window::defaultProcedure(window, message, wParam, lParam);
}

bool linkConnected() {
    BotLinkInfo info{};
    info.size = sizeof info;
    return GetLinkInfo(&info) == BOT_SUCCESS && info.connected != 0;
}

}  // namespace

PictureArea fitPicture(int width, int height, int areaWidth, int areaHeight) {
    if (width <= 0 || height <= 0 || areaWidth <= 0 || areaHeight <= 0) return {};
    long long fittedWidth = areaWidth;
    long long fittedHeight = areaHeight;
    if (static_cast<long long>(width) * areaHeight <= static_cast<long long>(height) * areaWidth) {
        fittedWidth = std::max(1LL, static_cast<long long>(width) * areaHeight / height);
    } else {
        fittedHeight = std::max(1LL, static_cast<long long>(height) * areaWidth / width);
    }
    auto left = static_cast<int>((areaWidth - fittedWidth) / 2);
    auto top = static_cast<int>((areaHeight - fittedHeight) / 2);
    return {left, top, left + static_cast<int>(fittedWidth), top + static_cast<int>(fittedHeight)};
}

VideoWindow::~VideoWindow() {
    if (owner != this) return;
    hide();
    owner = nullptr;
}

bool VideoWindow::make() {
    if (!processWindow) {
        if (!window::registerClass("VexBotVideo", videoWindowProcedure)) return false;
        processWindow = window::createMainWindow("VexBotVideo", "Bot Video", kLeft, kTop, kWidth, kHeight);
        if (!processWindow) return false;
        window::setTimer(processWindow, kFrameTimer, kFrameCheckMs);
    }
    window_ = processWindow;
    owner = this;
    return true;
}

int VideoWindow::show(bool visible) {
    if (!visible) {
        hide();
        return 0;
    }
    if (!window_ && !make()) return -1;
    if (!linkConnected()) streaming_ = false;  // that link's stream ended with it
    if (!streaming_) {
        int result = static_cast<int>(StartVideo());
        if (result != BOT_SUCCESS) {
            hide();
            return result;
        }
        streaming_ = true;
    }
    if (!visible_) window::showWindow(window_, SW_SHOWNORMAL);
    visible_ = true;
    return 0;
}

void VideoWindow::forgetStream() {
    streaming_ = false;
    hide();
}

void VideoWindow::hide() {
    if (visible_) window::showWindow(window_, SW_HIDE);
    visible_ = false;
}

void VideoWindow::onTimer() {
    if (!visible_) return;
    if (!linkConnected()) {
        forgetStream();
        return;
    }
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t number = 0;
    CopyVideoFrame(nullptr, 0, &width, &height, &number);
    if ((haveFrame_ && number == frameNumber_) || width <= 0 || height <= 0) return;
    auto bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3;
    if (bytes > std::numeric_limits<std::uint32_t>::max()) return;
    // Grows only: a smaller copy that fails must not cut the frame shown.
    if (frame_.size() < bytes) frame_.resize(static_cast<std::size_t>(bytes));
    if (CopyVideoFrame(frame_.data(), static_cast<std::uint32_t>(bytes), &width, &height, &number) != BOT_SUCCESS)
        return;  // none yet, or a set-up came between the two calls: the next tick tries again
    haveFrame_ = true;
    frameNumber_ = number;
    frameWidth_ = width;
    frameHeight_ = height;
    window::invalidate(window_);
}

void VideoWindow::paint(window::Painter& painter) {
    // Fitted to the client area: on some systems the frame around the window
    // takes part of its outer size.
    const window::Size client = window::clientSize(window_);
    painter.rectangle(0, 0, client.width, client.height, kBlack);
    if (!haveFrame_) return;
    PictureArea area = fitPicture(frameWidth_, frameHeight_, client.width, client.height);
    painter.image(area.left, area.top, area.right, area.bottom, frame_.data(), frameWidth_, frameHeight_);
}
