// The headless window backend: keeps each window's state, records its paints
// and message boxes, and takes simulated clicks, so that every message path
// runs without a display.
#include "host/window_headless.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "host/window_backend.h"

namespace window {
namespace {

// Keeps copies of all it is given, so a Drawing stays valid after the paint's own texts and pixels
// are gone. Empty or inverted rectangles are recorded too, although the FLTK painter skips them.
class RecordingPainter : public Painter {
public:
    void text(int x, int y, std::string_view text) override { drawing.texts.push_back({x, y, std::string(text)}); }
    void rectangle(int left, int top, int right, int bottom, Colour fill) override {
        drawing.rectangles.push_back({left, top, right, bottom, fill});
    }
    void image(int left, int top, int right, int bottom, const std::uint8_t* bgr, int width, int height) override {
        // A size of 0 or less records an image without pixels and reads nothing from bgr; a 4 x 2
        // picture copies 24 bytes.
        std::size_t bytes = width > 0 && height > 0 ? static_cast<std::size_t>(width) * height * 3 : 0;
        drawing.images.push_back({left, top, right, bottom, width, height, {bgr, bgr + bytes}});
    }
    headless::Drawing drawing;
};

struct Action {
    enum Kind { Click, CloseBox } kind;
    HWND window;
};

// mutex_ guards all the state below it. Calls into detail:: are made without the lock, because a
// window procedure may come back into invalidate or messageBox, and locking the same std::mutex
// twice on one thread would hang.
class HeadlessBackend : public detail::Backend {
public:
    bool createMainWindow(HWND) override { return true; }
    bool createButton(HWND) override { return true; }
    // Showing only marks the window for painting; the paint itself follows in the next
    // waitForEvents.
    void show(HWND window, int) override { invalidate(window); }
    void hide(HWND) override {}

    void invalidate(HWND window) override {
        std::lock_guard lock(mutex_);
        // A flag and not a count, so several calls before the next wait lead to one paint.
        dirty_[window] = true;
        changed_.notify_all();
    }

    // Does not wait for anyone: the box is printed and recorded, and the caller goes on at once.
    void messageBox(const char* text, const char* title) override {
        std::fprintf(stderr, "message box \"%s\": %s\n", title, text);
        std::lock_guard lock(mutex_);
        boxes_.push_back({text, title});
    }

    void waitForEvents(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so a wake, click or invalidation that came
        // before the call is not lost but ends the wait at once.
        changed_.wait_for(lock, limit, [&] { return woken_ || !actions_.empty() || anyDirty(); });
        woken_ = false;
        std::deque<Action> actions;
        actions.swap(actions_);
        std::vector<HWND> dirty;
        for (auto& [window, isDirty] : dirty_) {
            if (isDirty) dirty.push_back(window);
            // Cleared before the paint, not after it: an invalidation made while painting sets the
            // flag again and is served by the next call.
            isDirty = false;
        }
        lock.unlock();
        // Actions run before paints, so a paint already shows what a click changed. A window that
        // only the click invalidated is not in this list; its flag makes the next call return at
        // once and paint it.
        for (const Action& action : actions) act(action);
        for (HWND window : dirty) paintNow(window);
    }

    void wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }

    void take(Action action) {
        // On the window thread the effect is complete when take returns. From another thread the
        // action is only queued, and the caller has to wait for its effect.
        if (action.window->thread == std::this_thread::get_id()) {
            act(action);
            return;
        }
        std::lock_guard lock(mutex_);
        actions_.push_back(action);
        changed_.notify_all();
    }

    // Serves both the loop and direct requests. It leaves the window's flag in dirty_ alone, so a
    // pending invalidation still causes another paint and raises the count again.
    headless::Drawing paintNow(HWND window) {
        RecordingPainter painter;
        detail::paint(window, painter);
        std::lock_guard lock(mutex_);
        last_[window] = painter.drawing;
        ++paints_[window];
        return painter.drawing;
    }

    headless::Drawing lastDrawing(HWND window) {
        std::lock_guard lock(mutex_);
        // A window not painted yet gets an empty entry here, so the result is an empty Drawing, as
        // paintCount gives 0.
        return last_[window];
    }
    int paintCount(HWND window) {
        std::lock_guard lock(mutex_);
        return paints_[window];
    }
    std::vector<headless::ShownMessageBox> messageBoxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    void forgetMessageBoxes() {
        std::lock_guard lock(mutex_);
        boxes_.clear();
    }

private:
    static void act(const Action& action) {
        if (action.kind == Action::Click) {
            detail::clickButton(action.window);
        } else {
            detail::closeWindow(action.window);
        }
    }
    // Call with mutex_ held; the wait condition does.
    bool anyDirty() const {
        for (const auto& [window, isDirty] : dirty_) {
            if (isDirty) return true;
        }
        return false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    std::deque<Action> actions_;
    // Entries are set to false but never removed, so the map keeps every window that was ever
    // invalidated.
    std::map<HWND, bool> dirty_;
    std::map<HWND, headless::Drawing> last_;
    std::map<HWND, int> paints_;
    std::vector<headless::ShownMessageBox> boxes_;
};

// Null until the headless backend is made. The functions below that paint, click or read paints
// use it unchecked, so they need active() to be true; only the message box functions allow for
// null.
HeadlessBackend* instance = nullptr;

}  // namespace

detail::Backend* detail::makeHeadlessBackend() {
    instance = new HeadlessBackend;  // lives as long as the process
    return instance;
}

namespace headless {

bool active() { return instance != nullptr; }

WindowInfo describe(HWND window) {
    // Read from the window itself and not from the backend, so visible and showCommand are right
    // although the backend's show and hide store neither.
    return {window->className, window->text,        window->x,        window->y,
            window->width,     window->height,      window->parent,   window->controlId,
            window->visible,   window->showCommand, window->destroyed};
}

std::vector<HWND> children(HWND parent) { return detail::childrenOf(parent); }

Drawing paintNow(HWND window) { return instance->paintNow(window); }
Drawing lastDrawing(HWND window) { return instance->lastDrawing(window); }
int paintCount(HWND window) { return instance->paintCount(window); }
void click(HWND button) { instance->take({Action::Click, button}); }
void clickCloseBox(HWND window) { instance->take({Action::CloseBox, window}); }
std::vector<ShownMessageBox> messageBoxes() {
    return instance ? instance->messageBoxes() : std::vector<ShownMessageBox>{};
}
void forgetMessageBoxes() {
    if (instance) instance->forgetMessageBoxes();
}

}  // namespace headless
}  // namespace window
