// The window layer above its backends: window records, the message loop,
// timers, quit, and sends from other threads. One layer state per process.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/window_backend.h"

namespace window {
namespace {

using Clock = std::chrono::steady_clock;

// Codes as the system that defined this interface gives them.
constexpr unsigned long kInvalidWindowHandle = 1400;
constexpr unsigned long kClassNotFound = 1407;
constexpr unsigned long kClassAlreadyExists = 1410;
constexpr unsigned long kNoWindowMade = 1444;

// A send from another thread, waiting for the window thread.
struct PendingSend {
    // The record lives on the sender's stack in sendMessage, which does not return before done is
    // set. The queue therefore holds plain pointers and frees nothing.
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
};

// A timer is identified by window and id together, so two windows may use the same id.
struct Timer {
    HWND window;
    int id;
    Clock::duration interval;
    Clock::time_point due;
};

struct LayerState {
    // Guards the classes, windows, flags, pending sends and timers below. It is not recursive, so
    // no window procedure or backend call may run while it is held if that could come back into
    // the layer.
    std::mutex mutex;
    std::condition_variable sendDone;
    std::map<std::string, Procedure> classes;
    // Windows live as long as the process, like the handles that point at them.
    std::deque<std::unique_ptr<HWND__>> windows;
    // Read by sendMessage under the same lock that queues the send, so that no send is queued once
    // the loop has stopped taking them.
    bool loopRunning = false;
    bool quitPosted = false;
    std::deque<PendingSend*> pendingSends;
    std::vector<Timer> timers;
    // The paint in progress; window thread only.
    HWND painting = nullptr;
    Painter* painter = nullptr;
};

LayerState& state() {
    static LayerState* layer = new LayerState;  // never destroyed: outlives every thread
    return *layer;
}

thread_local unsigned long lastErrorCode = 0;

detail::Backend& backend() {
    // Chosen once, on the first call, and kept for the life of the process. BOT_WINDOW counts only
    // when BOTLINK_WINDOW is unset, and a value other than "headless" still tries the display
    // first.
    static detail::Backend* chosen = [] {
        const char* wanted = std::getenv("BOTLINK_WINDOW");
        if (!wanted) wanted = std::getenv("BOT_WINDOW");  // the earlier spelling
        if (wanted && std::strcmp(wanted, "headless") == 0) return detail::makeHeadlessBackend();
        if (detail::Backend* fltk = detail::makeFltkBackend()) return fltk;
        // Nobody asked for it: say why no window will appear.
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "no display could be opened (DISPLAY=%s): the window runs headless and is not shown\n",
                     display && *display ? display : "unset");
        return detail::makeHeadlessBackend();
    }();
    return *chosen;
}

bool onWindowThread(HWND window) { return window->thread == std::this_thread::get_id(); }

// Runs the window's procedure here and now (on the window thread).
LRESULT dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return window->destroyed ? 0 : window->procedure(window, message, wParam, lParam);
}

// The procedure runs without the lock, so it may itself call functions that take it. Once done is
// set and the lock is released the sender may return and its record is gone, so send must not be
// touched after that. All waiters are woken because the senders share one condition variable and
// each checks its own done.
void deliver(PendingSend& send) {
    LRESULT result = dispatch(send.window, send.message, send.wParam, send.lParam);
    std::lock_guard lock(state().mutex);
    send.result = result;
    send.done = true;
    state().sendDone.notify_all();
}

// Takes one send at a time and drops the lock before delivering it, so sends that arrive during a
// delivery are handled in the same call.
void deliverPendingSends() {
    LayerState& layer = state();
    for (;;) {
        PendingSend* send;
        {
            std::lock_guard lock(layer.mutex);
            if (layer.pendingSends.empty()) return;
            send = layer.pendingSends.front();
            layer.pendingSends.pop_front();
        }
        deliver(*send);
    }
}

bool quitPosted() {
    std::lock_guard lock(state().mutex);
    return state().quitPosted;
}

// Fires the due timers and returns how long until the next one is due.
std::chrono::milliseconds fireDueTimers() {
    LayerState& layer = state();
    // Due timers are copied out first: a procedure may call setTimer, which takes the lock and
    // changes the list.
    std::vector<Timer> due;
    Clock::time_point now = Clock::now();
    // The longest wait when no timer is set.
    Clock::time_point next = now + std::chrono::hours(1);
    {
        std::lock_guard lock(layer.mutex);
        for (Timer& timer : layer.timers) {
            if (timer.due <= now) {
                due.push_back(timer);
                // Stepping from the old due time keeps the rhythm. With a 20 ms interval due at
                // 100, a pass at 105 sets 120; a pass at 150 would also get 120, already past, so
                // it sets 170 and the missed ticks are dropped.
                timer.due += timer.interval;
                if (timer.due <= now) timer.due = now + timer.interval;  // fell behind: no burst
            }
            next = std::min(next, timer.due);
        }
    }
    for (const Timer& timer : due) dispatch(timer.window, WM_TIMER, timer.id, 0);
    // Measured again because the procedures took time. Rounding up turns 0.4 ms into 1 ms;
    // rounding down would give 0 and make the loop spin until the timer is due.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

void destroyWindow(HWND window) {
    if (window->destroyed) return;
    // Set before the procedure runs, so a nested close does nothing. WM_DESTROY then has to call
    // the procedure directly, as dispatch drops messages for a destroyed window. The record itself
    // stays, so the handle remains valid.
    window->destroyed = true;
    window->visible = false;
    backend().hide(window);
    window->procedure(window, WM_DESTROY, 0, 0);
}

HWND addWindow(std::unique_ptr<HWND__> record) {
    std::lock_guard lock(state().mutex);
    state().windows.push_back(std::move(record));
    return state().windows.back().get();
}

}  // namespace

bool registerClass(const char* className, Procedure procedure) {
    backend();  // the backend is chosen on the window thread
    std::lock_guard lock(state().mutex);
    auto [entry, added] = state().classes.emplace(className, procedure);
    // Registering the same class again is harmless: a process may make a
    // second host after the first one is gone.
    if (!added && entry->second != procedure) {
        lastErrorCode = kClassAlreadyExists;
        return false;
    }
    return true;
}

HWND createMainWindow(const char* className, const char* title, int x, int y, int width, int height) {
    auto record = std::make_unique<HWND__>();
    {
        // The lock ends with this block, since addWindow takes it again below.
        std::lock_guard lock(state().mutex);
        auto entry = state().classes.find(className);
        if (entry == state().classes.end()) {
            lastErrorCode = kClassNotFound;
            return nullptr;
        }
        record->procedure = entry->second;
    }
    record->className = className;
    record->text = title;
    record->x = x;
    record->y = y;
    record->width = width;
    record->height = height;
    record->thread = std::this_thread::get_id();
    // The record joins the layer only after the backend has made its window; on failure it is
    // freed here and no handle gets out.
    if (!backend().createMainWindow(record.get())) {
        lastErrorCode = kNoWindowMade;
        return nullptr;
    }
    return addWindow(std::move(record));
}

HWND createButton(HWND parent, const char* caption, int x, int y, int width, int height, int controlId) {
    // A button's parent must be a main window, one without a parent of its own, and the call must
    // come from that window's thread.
    if (!parent || parent->parent || !onWindowThread(parent)) {
        lastErrorCode = kInvalidWindowHandle;
        return nullptr;
    }
    auto record = std::make_unique<HWND__>();
    record->className = "BUTTON";
    record->procedure = defaultProcedure;
    record->text = caption;
    record->x = x;
    record->y = y;
    record->width = width;
    record->height = height;
    record->parent = parent;
    record->controlId = controlId;
    record->thread = parent->thread;
    record->visible = true;
    if (!backend().createButton(record.get())) {
        lastErrorCode = kNoWindowMade;
        return nullptr;
    }
    return addWindow(std::move(record));
}

// The backends draw no frame of their own: the window's size is its client area.
Size clientSize(HWND window) { return window ? Size{window->width, window->height} : Size{}; }

void showWindow(HWND window, int showCommand) {
    if (!window || window->destroyed) return;
    window->showCommand = showCommand;
    // Every command but SW_HIDE counts as visible, the minimizing ones too.
    window->visible = showCommand != SW_HIDE;
    if (window->visible) {
        backend().show(window, showCommand);
    } else {
        backend().hide(window);
    }
}

void invalidate(HWND window) {
    if (window && !window->destroyed) backend().invalidate(window);
}

Painter& beginPaint(HWND window) {
    static NullPainter nothing;
    LayerState& layer = state();
    // Outside a paint both painting and painter are null, so a null window has to be ruled out
    // first or it would match and dereference the null painter.
    return window && window == layer.painting ? *layer.painter : nothing;
}

void endPaint(HWND) {}

void setTimer(HWND window, int timerId, int intervalMs) {
    if (!window) return;
    LayerState& layer = state();
    std::lock_guard lock(layer.mutex);
    // Setting a timer again with the same window and id replaces it and starts its interval
    // afresh.
    std::erase_if(layer.timers, [&](const Timer& t) { return t.window == window && t.id == timerId; });
    auto interval = std::chrono::milliseconds(std::max(intervalMs, 1));
    layer.timers.push_back({window, timerId, interval, Clock::now() + interval});
}

void runMessageLoop() {
    LayerState& layer = state();
    {
        std::lock_guard lock(layer.mutex);
        layer.loopRunning = true;
    }
    for (;;) {
        deliverPendingSends();
        // Checked after the sends and again after the timers, so a quit posted by either ends the
        // loop without another wait. A quit posted before the loop began ends it here in the first
        // round.
        if (quitPosted()) break;
        std::chrono::milliseconds untilTimer = fireDueTimers();
        if (quitPosted()) break;
        backend().waitForEvents(untilTimer);
    }
    // Clearing loopRunning and taking the queue under one lock leaves no gap: a send queued
    // earlier is delivered below, a later one sees the flag and returns 0. Without this last
    // delivery its sender would wait forever.
    std::deque<PendingSend*> leftover;
    {
        std::lock_guard lock(layer.mutex);
        layer.loopRunning = false;
        layer.quitPosted = false;
        leftover.swap(layer.pendingSends);
    }
    for (PendingSend* send : leftover) deliver(*send);
}

void postQuitMessage(int) {
    {
        std::lock_guard lock(state().mutex);
        state().quitPosted = true;
    }
    backend().wake();
}

LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window) return 0;
    // Called directly: a queued send would make the window thread wait for itself.
    if (onWindowThread(window)) return dispatch(window, message, wParam, lParam);
    LayerState& layer = state();
    PendingSend send{window, message, wParam, lParam};
    std::unique_lock lock(layer.mutex);
    if (!layer.loopRunning) return 0;
    layer.pendingSends.push_back(&send);
    // Released so that the window thread can take the send. If it finishes before the lock is held
    // again, the wait sees done at once and does not block.
    lock.unlock();
    backend().wake();
    lock.lock();
    layer.sendDone.wait(lock, [&] { return send.done; });
    return send.result;
}

LRESULT defaultProcedure(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_CLOSE) destroyWindow(window);
    return 0;
}

void messageBox(const char* text, const char* title) { backend().messageBox(text, title); }

unsigned long lastError() { return lastErrorCode; }

namespace detail {

// Returns a copy of the handles, so the caller can go through them without holding the lock.
std::vector<HWND> childrenOf(HWND parent) {
    std::vector<HWND> children;
    std::lock_guard lock(state().mutex);
    for (const auto& window : state().windows) {
        if (window->parent == parent) children.push_back(window.get());
    }
    return children;
}

void clickButton(HWND button) {
    HWND parent = button->parent;
    if (!parent || parent->destroyed) return;
    // Only the low 16 bits of the id reach the parent: 7 arrives as 7, 65537 as 1. BN_CLICKED is
    // 0, so the high word stays empty.
    parent->procedure(parent, WM_COMMAND, MAKEWPARAM(static_cast<std::uint16_t>(button->controlId), BN_CLICKED),
                      reinterpret_cast<LPARAM>(button));
}

void closeWindow(HWND window) {
    // The procedure decides what closing means: defaultProcedure destroys the window, while
    // another may just hide it.
    if (!window->destroyed) window->procedure(window, WM_CLOSE, 0, 0);
}

void paint(HWND window, Painter& painter) {
    if (window->destroyed) return;
    LayerState& layer = state();
    // Lends the caller's painter to beginPaint for the length of this call. Both fields are
    // cleared afterwards, as the painter may not outlive it.
    layer.painting = window;
    layer.painter = &painter;
    window->procedure(window, WM_PAINT, 0, 0);
    layer.painting = nullptr;
    layer.painter = nullptr;
}

}  // namespace detail
}  // namespace window
