// The host's life: construction, buttons, message loop, window procedure, and
// the cycle hook through which the exchange thread reaches OnCycle.
#include "host/vex_bot_library.h"

#include <botlink/botlink.h>

#include <cstdio>

#include "host/sensor_panel.h"
#include "host/video_window.h"
#include "host/window.h"

std::atomic<VexBotLibrary*> activeLibrary{nullptr};

namespace {

constexpr int kControlIdBase = 400;
constexpr int kButtonWidth = 200;
constexpr int kButtonHeight = 20;
constexpr int kRepaintTimer = 1;
constexpr int kRepaintIntervalMs = 50;

// Counts cycle calls, so that the window thread can tell that replies are
// arriving and the panel is worth repainting.
std::atomic<std::uint32_t> cyclesSeen{0};
std::uint32_t cyclesPainted = 0;  // window thread only

void printLine(const char* line) {
    std::puts(line);
    std::fflush(stdout);  // a console line must not wait in a pipe's buffer
}

void cycleHook(void*) {
    cyclesSeen.fetch_add(1, std::memory_order_relaxed);
    VexBotLibrary* host = activeLibrary.load(std::memory_order_acquire);
    if (host && host->IsRunning() && !host->OnCycle()) host->SetRunning(false);
}

// Window thread: repaints the panel when cycles have run since the last tick.
void repaintIfCycled(HWND window) {
    VexBotLibrary* host = activeLibrary.load(std::memory_order_acquire);
    std::uint32_t cycles = cyclesSeen.load(std::memory_order_relaxed);
    if (!host || host->GetWindowHandle() != window || cycles == cyclesPainted) return;
    cyclesPainted = cycles;
    window::invalidate(window);
}

LRESULT hostWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        window::Painter& painter = window::beginPaint(window);
        if (VexBotLibrary* host = activeLibrary.load(std::memory_order_acquire)) {
            drawSensorPanel(*host, painter);
        }
        window::endPaint(window);
        return 0;
    }
    case WM_COMMAND:
        // Any identifier, also one below 400, is passed on.
        if (VexBotLibrary* host = activeLibrary.load(std::memory_order_acquire)) {
            host->OnCommand(static_cast<int>(LOWORD(wParam)) - kControlIdBase);
        }
        return 0;
    case WM_DESTROY: window::postQuitMessage(0); return 0;
    case WM_TIMER:
        if (wParam == kRepaintTimer) {
            repaintIfCycled(window);
            return 0;
        }
        break;
    }
    return window::defaultProcedure(window, message, wParam, lParam);
}

}  // namespace

VexBotLibrary::VexBotLibrary(HINSTANCE instance, int showCommand) {
    printLine("NativeBotInterface instanciated.");
    VexBotLibrary* none = nullptr;
    if (!activeLibrary.compare_exchange_strong(none, this, std::memory_order_acq_rel)) {
        window::messageBox("VexBotLibrary kann nur einmal instanziiert werden.", "Fehler");
        return;
    }
    showCommand_ = showCommand;
    buttonCount_ = 0;
    instance_ = instance;
    SetCycleHook(cycleHook, nullptr);
    if (!window::registerClass("VexBotLibrary", hostWindowProcedure)) {
        std::fprintf(stderr, "RegisterClass failed (last error 0x%lX)\n", window::lastError());
        return;
    }
    window_ = window::createMainWindow("VexBotLibrary", "Bot Control", 0, 0, 400, 250);
    if (!window_) {
        std::fprintf(stderr, "CreateWindow failed (last error 0x%lX)\n", window::lastError());
        return;
    }
    window::setTimer(window_, kRepaintTimer, kRepaintIntervalMs);
    SetRunning(false);
}

VexBotLibrary::~VexBotLibrary() {
    Retire();
    printLine("NativeBotInterface destructed.");
}

void VexBotLibrary::Retire() {
    if (activeLibrary.load(std::memory_order_acquire) != this) return;
    SetCycleHook(nullptr, nullptr);  // waits for a call in progress
    activeLibrary.store(nullptr, std::memory_order_release);
}

void VexBotLibrary::AddButton(const char* caption, int command) {
    // Unsigned sums: any command number gives an identifier, none overflows.
    auto controlId = static_cast<int>(kControlIdBase + static_cast<unsigned>(command));
    auto y = static_cast<int>(static_cast<unsigned>(kButtonHeight) * static_cast<unsigned>(buttonCount_));
    window::createButton(window_, caption, 0, y, kButtonWidth, kButtonHeight, controlId);
    ++buttonCount_;
}

void VexBotLibrary::RunMessageLoop() {
    if (!window_) return;  // nothing could ever end the loop
    if (activeLibrary.load(std::memory_order_acquire) == this) SetCycleHook(cycleHook, nullptr);
    cyclesPainted = cyclesSeen.load(std::memory_order_relaxed);  // showing paints anyway
    window::showWindow(window_, showCommand_);
    window::runMessageLoop();
    // The program may destroy this object from here on.
    SetCycleHook(nullptr, nullptr);
}

void VexBotLibrary::OnCommand(int) {}

bool VexBotLibrary::OnCycle() { return true; }

bool VexBotLibrary::IsRunning() { return running_.load(std::memory_order_acquire); }

// Release, so that the exchange thread that sees the flag also sees the whole
// object (its virtual table included) as the setting thread left it.
void VexBotLibrary::SetRunning(bool running) { running_.store(running, std::memory_order_release); }

LRESULT VexBotLibrary::SendWindowMessage(unsigned int message) { return window::sendMessage(window_, message, 0, 0); }

HWND VexBotLibrary::GetWindowHandle() { return window_; }

int VexBotLibrary::ShowVideo(bool show) {
    if (!window_ || activeLibrary.load(std::memory_order_acquire) != this) return -1;
    if (!video_) video_ = std::make_unique<VideoWindow>();
    return video_->show(show);
}

HWND VexBotLibrary::GetVideoWindowHandle() { return video_ ? video_->handle() : nullptr; }
