// Inside the window layer: the window record behind an HWND and what a backend
// (FLTK, headless) provides. window.cpp keeps the records, the message loop,
// timers and cross-thread sends; a backend shows windows and turns the
// user's actions into calls of the functions at the end of this file.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/window.h"

struct HWND__ {
    std::string className;
    window::Procedure procedure = nullptr;
    std::string text;  // title or caption, Windows-1252
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    HWND parent = nullptr;
    int controlId = 0;
    std::thread::id thread;  // the window thread
    // Changed on the window thread only.
    bool visible = false;
    int showCommand = -1;  // last one given to showWindow
    bool destroyed = false;
    void* native = nullptr;  // the backend's object
};

namespace window::detail {

class Backend {
public:
    virtual ~Backend() = default;
    // False when the backend cannot make the native window.
    virtual bool createMainWindow(HWND window) = 0;
    virtual bool createButton(HWND button) = 0;
    virtual void show(HWND window, int showCommand) = 0;
    virtual void hide(HWND window) = 0;
    virtual void invalidate(HWND window) = 0;
    virtual void messageBox(const char* text, const char* title) = 0;
    // Handles what has arrived (user input, paints), or waits for it at most
    // limit; returns early after wake.
    virtual void waitForEvents(std::chrono::milliseconds limit) = 0;
    // Any thread: makes a waitForEvents in progress, or the next one, return.
    virtual void wake() = 0;
};

Backend* makeFltkBackend();  // null when no display can be opened
Backend* makeHeadlessBackend();

// The buttons of parent, in the order they were made.
std::vector<HWND> childrenOf(HWND parent);

// For backends, on the window thread.
void clickButton(HWND button);              // WM_COMMAND to its parent
void closeWindow(HWND window);              // WM_CLOSE, as the close box sends it
void paint(HWND window, Painter& painter);  // WM_PAINT drawing with painter

}  // namespace window::detail
