// What the headless window backend shows in place of a screen, and the user's
// actions it takes in place of a mouse: for tests, and for reading what a
// program without a display would have shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/window.h"

namespace window::headless {

// True when the layer runs on this backend (chosen at its first use).
bool active();

struct WindowInfo {
    std::string className;
    std::string text;  // title or caption, Windows-1252
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    HWND parent = nullptr;
    int controlId = 0;
    bool visible = false;
    int showCommand = -1;
    bool destroyed = false;
};
WindowInfo describe(HWND window);
// The buttons of a window, in the order they were made.
std::vector<HWND> children(HWND parent);

struct DrawnText {
    int x = 0;
    int y = 0;
    std::string text;
};
struct DrawnRectangle {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    Colour fill;
};
struct DrawnImage {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;  // width x height pixels, as given to the painter
};
struct Drawing {
    std::vector<DrawnText> texts;
    std::vector<DrawnRectangle> rectangles;
    std::vector<DrawnImage> images;
};

// Paints the window now, on the calling (window) thread, and returns it.
Drawing paintNow(HWND window);
// The latest paint and the number of paints so far, from any thread.
Drawing lastDrawing(HWND window);
int paintCount(HWND window);

// A click on a button and a click on a window's close box. On the window
// thread they act at once; from another thread the running message loop
// (or the next one) acts on them.
void click(HWND button);
void clickCloseBox(HWND window);

struct ShownMessageBox {
    std::string text;   // Windows-1252
    std::string title;  // Windows-1252
};
// Every message box shown so far (each returned as if OK was pressed); none
// before the backend is in use.
std::vector<ShownMessageBox> messageBoxes();
void forgetMessageBoxes();

}  // namespace window::headless
