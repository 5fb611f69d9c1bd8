// The window layer on Windows: the system's own windows, buttons, GDI
// painting, timers, message boxes and message loop. Texts arrive as
// Windows-1252 and reach the system as UTF-16, whatever the ANSI code page.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/window.h"
#include "host/windows1252.h"

namespace window {
namespace {

thread_local unsigned long lastErrorCode = 0;

void failed() { lastErrorCode = GetLastError(); }

HINSTANCE thisModule() { return GetModuleHandleW(nullptr); }

// The procedures of the classes registered here, by class name.
struct Classes {
    std::mutex mutex;
    std::map<std::string, Procedure> procedures;
};

Classes& classes() {
    static Classes* registered = new Classes;  // never destroyed: outlives every thread
    return *registered;
}

// Where a window keeps its procedure: its extra bytes, set from the creation
// parameter on the first message that carries it.
constexpr int kProcedureSlot = 0;

class GdiPainter : public Painter {
public:
    void drawOn(HDC dc) { dc_ = dc; }

    void text(int x, int y, std::string_view text) override {
        if (!dc_) return;
        std::wstring wide = wideFromWindows1252(text);
        SelectObject(dc_, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc_, TRANSPARENT);
        SetTextColor(dc_, RGB(0, 0, 0));
        TextOutW(dc_, x, y, wide.data(), static_cast<int>(wide.size()));
    }

    void rectangle(int left, int top, int right, int bottom, Colour fill) override {
        if (!dc_ || right <= left || bottom <= top) return;
        HBRUSH brush = CreateSolidBrush(RGB(fill.red, fill.green, fill.blue));
        HGDIOBJ oldBrush = SelectObject(dc_, brush);
        HGDIOBJ oldPen = SelectObject(dc_, GetStockObject(BLACK_PEN));
        ::Rectangle(dc_, left, top, right, bottom);
        SelectObject(dc_, oldPen);
        SelectObject(dc_, oldBrush);
        DeleteObject(brush);
    }

    void image(int left, int top, int right, int bottom, const std::uint8_t* bgr, int width, int height) override {
        if (!dc_ || right <= left || bottom <= top || width <= 0 || height <= 0) return;
        // A DIB's rows start on 4-byte boundaries; a negative height puts the top row first.
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
        const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
        rows_.resize(stride * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            std::memcpy(rows_.data() + stride * static_cast<std::size_t>(y),
                        bgr + rowBytes * static_cast<std::size_t>(y), rowBytes);
        }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        SetStretchBltMode(dc_, COLORONCOLOR);  // each pixel one of the picture's, never a blend
        StretchDIBits(dc_, left, top, right - left, bottom - top, 0, 0, width, height, rows_.data(), &info,
                      DIB_RGB_COLORS, SRCCOPY);
    }

private:
    HDC dc_ = nullptr;
    std::vector<std::uint8_t> rows_;
};

// The WM_PAINT being handled on this thread.
struct Paint {
    HWND window = nullptr;
    bool begun = false;
    bool open = false;  // begun and not yet ended
    PAINTSTRUCT paint{};
    GdiPainter painter;
};
thread_local Paint* currentPaint = nullptr;

LRESULT handlePaint(Procedure procedure, HWND window, WPARAM wParam, LPARAM lParam) {
    Paint paint;
    paint.window = window;
    Paint* outer = currentPaint;
    currentPaint = &paint;
    LRESULT result = procedure(window, WM_PAINT, wParam, lParam);
    if (paint.begun) {
        endPaint(window);
    } else {
        ValidateRect(window, nullptr);  // a procedure that did not paint: no endless WM_PAINT
    }
    currentPaint = outer;
    return result;
}

LRESULT CALLBACK classProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* creation = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto procedure = *static_cast<const Procedure*>(creation->lpCreateParams);
        SetWindowLongPtrW(window, kProcedureSlot, reinterpret_cast<LONG_PTR>(procedure));
    }
    auto procedure = reinterpret_cast<Procedure>(GetWindowLongPtrW(window, kProcedureSlot));
    if (!procedure) return DefWindowProcW(window, message, wParam, lParam);  // before WM_NCCREATE
    if (message == WM_PAINT) return handlePaint(procedure, window, wParam, lParam);
    return procedure(window, message, wParam, lParam);
}

// Sends from other threads reach the window thread only while its message
// loop runs. When the loop ends, it keeps handling sent messages until every
// send that got in has been answered, so that none waits for a loop that is
// gone.
class SendGate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        loopRunning_ = true;
    }

    // False when no loop runs: the caller must not send.
    bool enter() {
        std::lock_guard lock(mutex_);
        if (!loopRunning_) return false;
        ++inFlight_;
        return true;
    }

    void leave() {
        std::lock_guard lock(mutex_);
        --inFlight_;
        SetEvent(answered_);
    }

    // Window thread, after the loop.
    void close() {
        std::unique_lock lock(mutex_);
        loopRunning_ = false;
        while (inFlight_ > 0) {
            lock.unlock();
            MsgWaitForMultipleObjectsEx(1, &answered_, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            lock.lock();
        }
    }

private:
    std::mutex mutex_;
    bool loopRunning_ = false;
    int inFlight_ = 0;
    HANDLE answered_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

SendGate& sendGate() {
    static SendGate* gate = new SendGate;  // never destroyed: outlives every thread
    return *gate;
}

}  // namespace

bool registerClass(const char* className, Procedure procedure) {
    Classes& registered = classes();
    std::lock_guard lock(registered.mutex);
    auto known = registered.procedures.find(className);
    if (known != registered.procedures.end()) {
        // Registering the same class again is harmless: a process may make a
        // second host after the first one is gone.
        if (known->second == procedure) return true;
        lastErrorCode = ERROR_CLASS_ALREADY_EXISTS;
        return false;
    }
    std::wstring name = wideFromWindows1252(className);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = classProcedure;
    windowClass.cbWndExtra = sizeof(Procedure);
    windowClass.hInstance = thisModule();
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = name.c_str();
    if (!RegisterClassExW(&windowClass)) {
        failed();
        return false;
    }
    registered.procedures.emplace(className, procedure);
    return true;
}

HWND createMainWindow(const char* className, const char* title, int x, int y, int width, int height) {
    Procedure procedure = nullptr;
    {
        Classes& registered = classes();
        std::lock_guard lock(registered.mutex);
        auto known = registered.procedures.find(className);
        if (known == registered.procedures.end()) {
            lastErrorCode = ERROR_CANNOT_FIND_WND_CLASS;
            return nullptr;
        }
        procedure = known->second;
    }
    HWND window = CreateWindowExW(0, wideFromWindows1252(className).c_str(), wideFromWindows1252(title).c_str(),
                                  WS_OVERLAPPEDWINDOW, x, y, width, height, nullptr, nullptr, thisModule(), &procedure);
    if (!window) failed();
    return window;
}

HWND createButton(HWND parent, const char* caption, int x, int y, int width, int height, int controlId) {
    HWND button = CreateWindowExW(0, L"BUTTON", wideFromWindows1252(caption).c_str(),
                                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x, y, width, height, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), thisModule(), nullptr);
    if (!button) {
        failed();
        return nullptr;
    }
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return button;
}

Size clientSize(HWND window) {
    RECT client{};
    if (!window || !GetClientRect(window, &client)) return {};
    return {client.right - client.left, client.bottom - client.top};
}

void showWindow(HWND window, int showCommand) {
    ShowWindow(window, showCommand);
    if (showCommand != SW_HIDE) UpdateWindow(window);
}

void invalidate(HWND window) { InvalidateRect(window, nullptr, TRUE); }

Painter& beginPaint(HWND window) {
    static NullPainter nothing;
    Paint* paint = currentPaint;
    if (!paint || !window || paint->window != window) return nothing;
    if (!paint->begun) {
        paint->painter.drawOn(BeginPaint(window, &paint->paint));
        paint->begun = true;
        paint->open = true;
    }
    return paint->painter;
}

void endPaint(HWND window) {
    Paint* paint = currentPaint;
    if (!paint || paint->window != window || !paint->open) return;
    paint->painter.drawOn(nullptr);
    EndPaint(window, &paint->paint);
    paint->open = false;
}

void setTimer(HWND window, int timerId, int intervalMs) {
    if (!SetTimer(window, static_cast<UINT_PTR>(timerId), static_cast<UINT>(intervalMs), nullptr)) failed();
}

void runMessageLoop() {
    sendGate().open();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    sendGate().close();
}

void postQuitMessage(int exitCode) { PostQuitMessage(exitCode); }

LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window) return 0;
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        return SendMessageW(window, message, wParam, lParam);
    }
    SendGate& gate = sendGate();
    if (!gate.enter()) return 0;
    LRESULT result = SendMessageW(window, message, wParam, lParam);
    gate.leave();
    return result;
}

LRESULT defaultProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

void messageBox(const char* text, const char* title) {
    MessageBoxW(nullptr, wideFromWindows1252(text).c_str(), wideFromWindows1252(title).c_str(), MB_OK);
}

unsigned long lastError() { return lastErrorCode; }

}  // namespace window
