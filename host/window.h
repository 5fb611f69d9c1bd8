// The window layer: what the host needs of a windowing system, and nothing
// more. Messages reach a window through its procedure, as the host's window
// procedure expects them (WM_PAINT, WM_COMMAND, WM_CLOSE, WM_DESTROY,
// WM_TIMER). Backends: FLTK for a real display, headless otherwise (no
// DISPLAY, a display that cannot be opened, or BOTLINK_WINDOW=headless).
//
// Threads: everything here runs on the window thread (the thread that
// created the window) except sendMessage, which any thread may call.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/win_names.h"

namespace window {

using Procedure = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// Drawing during WM_PAINT: the default font in black, and the default pen (one
// black pixel wide). Coordinates are in the window's client area.
class Painter {
public:
    virtual ~Painter() = default;
    // Text whose top-left corner is at (x, y). Text is Windows-1252.
    virtual void text(int x, int y, std::string_view text) = 0;
    // Outlined with the pen, filled with fill; covers left..right-1, top..bottom-1.
    virtual void rectangle(int left, int top, int right, int bottom, Colour fill) = 0;
    // A picture of width x height pixels stretched to cover left..right-1,
    // top..bottom-1, each covered pixel taking the colour of the picture's
    // pixel under its centre. The picture is as CopyVideoFrame gives it: 3
    // bytes a pixel in the order blue, green, red, rows top first and packed
    // with no gap (a Win32 DIB pads each row to 4 bytes and counts rows
    // from the bottom unless its height is negative).
    virtual void image(int left, int top, int right, int bottom, const std::uint8_t* bgr, int width, int height) = 0;
};

// Draws nothing: what beginPaint gives outside a paint.
class NullPainter final : public Painter {
public:
    void text(int, int, std::string_view) override {}
    void rectangle(int, int, int, int, Colour) override {}
    void image(int, int, int, int, const std::uint8_t*, int, int) override {}
};

// A window class: a name and the procedure of its windows. False when the
// class cannot be registered (lastError says why).
bool registerClass(const char* className, Procedure procedure);

// A main window of a registered class, hidden; outer size width x height at
// (x, y). Null on failure (lastError says why). Texts are Windows-1252. A
// program may have several, each a top-level window of its own.
HWND createMainWindow(const char* className, const char* title, int x, int y, int width, int height);

// A visible push button in parent's client area; a click sends WM_COMMAND with
// controlId in the low 16 bits of WPARAM and the button in LPARAM to parent.
HWND createButton(HWND parent, const char* caption, int x, int y, int width, int height, int controlId);

void showWindow(HWND window, int showCommand);

// The size of window's client area, where its painting lands: the outer size
// less what the system draws around it (borders, title bar), if anything.
struct Size {
    int width = 0;
    int height = 0;
};
Size clientSize(HWND window);

// Asks for a WM_PAINT of the whole window.
void invalidate(HWND window);

// Painter for the current WM_PAINT of window; a painter that draws nothing
// outside a paint.
Painter& beginPaint(HWND window);
void endPaint(HWND window);

// WM_TIMER with WPARAM timerId every intervalMs while the message loop runs.
void setTimer(HWND window, int timerId, int intervalMs);

// Dispatches messages until quit is posted; consumes the quit.
void runMessageLoop();

// Makes the running message loop end (at once if it is not running, the next
// one ends as soon as it starts).
void postQuitMessage(int exitCode);

// Calls window's procedure on the window thread and returns its result. From
// another thread it waits until the running message loop has handled it;
// when no loop runs it returns 0 without delivering (nothing waits forever).
LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// What a procedure returns for a message it does not handle itself. WM_CLOSE
// destroys the window (hides it and sends WM_DESTROY).
LRESULT defaultProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A message box with no owner window and an OK button; returns when closed.
void messageBox(const char* text, const char* title);

// The code of the last failure of this layer on this thread (0: none).
unsigned long lastError();

}  // namespace window
