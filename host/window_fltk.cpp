// The FLTK window backend: real windows, buttons and message boxes on an X
// display. Texts arrive as Windows-1252 and reach FLTK as UTF-8.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdlib>
#include <string>

#include "host/window_backend.h"
#include "host/windows1252.h"

namespace window {
namespace {

// A label: UTF-8, with '@' kept literal instead of starting a symbol.
std::string labelText(std::string_view text) {
    // Conversion comes first and the doubling second. In UTF-8 the byte for '@' is never part of a
    // longer character, so testing single bytes is enough: "a@b" becomes "a@@b", which FLTK draws
    // as "a@b".
    std::string out;
    for (char c : utf8FromWindows1252(text)) {
        out += c;
        if (c == '@') out += '@';
    }
    return out;
}

// The picture pixel under the centre of covered pixel `at` of `covered`.
int sourcePixel(int at, int covered, int pictureSize) {
    // For `at` from 0 to covered - 1 the result stays within 0 to pictureSize - 1. Stretching 2
    // pixels over 4 gives 0, 0, 1, 1; shrinking 6 to 2 picks 6/4 = 1 and 18/4 = 4. The product is
    // formed in long long so that large sizes do not overflow int. `covered` must not be 0.
    return static_cast<int>((2 * static_cast<long long>(at) + 1) * pictureSize / (2 * static_cast<long long>(covered)));
}

// A picture stretched over an area, one row of the area at a time, in the
// order red, green, blue that FLTK draws.
struct StretchedPicture {
    // Borrowed from the caller of image(): rows of width * 3 bytes, top row first, without
    // padding.
    const std::uint8_t* bgr;
    int width;
    int height;
    int areaWidth;
    int areaHeight;

    // The callback that fl_draw_image calls for each piece of a row it needs. x and y count from
    // the area's top left corner, and x can be above 0 when the left part is clipped, so the
    // column is looked up from x + i and not from i.
    static void row(void* self, int x, int y, int count, uchar* out) {
        const auto& picture = *static_cast<const StretchedPicture*>(self);
        const std::uint8_t* row =
            picture.bgr +
            static_cast<std::size_t>(sourcePixel(y, picture.areaHeight, picture.height)) * picture.width * 3;
        for (int i = 0; i < count; ++i, out += 3) {
            const std::uint8_t* pixel = row + sourcePixel(x + i, picture.areaWidth, picture.width) * 3;
            out[0] = pixel[2];
            out[1] = pixel[1];
            out[2] = pixel[0];
        }
    }
};

class FltkPainter : public Painter {
public:
    void text(int x, int y, std::string_view text) override {
        std::string utf8 = utf8FromWindows1252(text);
        fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
        fl_color(FL_BLACK);
        // fl_draw wants the baseline, while y is the top of the text, so the ascent is added: with
        // y = 10, a height of 18 and a descent of 4 the baseline is 24. Both measures belong to
        // the current font, so fl_font has to come first.
        fl_draw(utf8.data(), static_cast<int>(utf8.size()), x, y + fl_height() - fl_descent());
    }
    void rectangle(int left, int top, int right, int bottom, Colour fill) override {
        int width = right - left;
        int height = bottom - top;
        // right and bottom lie just outside the rectangle, so equal edges mean nothing to draw,
        // not even the outline.
        if (width <= 0 || height <= 0) return;
        fl_color(fill.red, fill.green, fill.blue);
        fl_rectf(left, top, width, height);
        fl_color(FL_BLACK);
        fl_rect(left, top, width, height);
    }
    void image(int left, int top, int right, int bottom, const std::uint8_t* bgr, int width, int height) override {
        if (right <= left || bottom <= top || width <= 0 || height <= 0) return;
        // A local is enough here: fl_draw_image makes its row calls before it returns and does not
        // keep the pointer.
        StretchedPicture picture{bgr, width, height, right - left, bottom - top};
        fl_draw_image(StretchedPicture::row, &picture, left, top, right - left, bottom - top, 3);
    }
};

class MainWindow : public Fl_Double_Window {
public:
    explicit MainWindow(HWND window)
        : Fl_Double_Window(window->x, window->y, window->width, window->height), window_(window) {
        // The base constructor makes this window the current group. Without end(), any widget
        // created later would be added to it automatically; createButton adds its buttons
        // explicitly.
        end();
        copy_label(utf8FromWindows1252(window->text).c_str());
        color(FL_WHITE);
        callback(onClose, window);
    }

    // The base class draws the background and the buttons first, then the program paints over
    // them. In the opposite order the background would cover the program's drawing.
    void draw() override {
        Fl_Double_Window::draw();
        FltkPainter painter;
        detail::paint(window_, painter);
    }

private:
    // Takes the place of FLTK's default callback, which would hide the window by itself. Here the
    // request is only handed on to detail::closeWindow.
    static void onClose(Fl_Widget*, void* window) {
        // FLTK closes a window on Escape; the close box is the only way here.
        if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
        detail::closeWindow(static_cast<HWND>(window));
    }

    HWND window_;
};

class FltkBackend : public detail::Backend {
public:
    bool createMainWindow(HWND window) override {
        // native is the link back to the widget: hide and invalidate use it as a plain Fl_Widget,
        // for windows and buttons alike, but show and a button's parent look-up cast it to
        // MainWindow.
        window->native = new MainWindow(window);
        return true;
    }

    bool createButton(HWND button) override {
        auto* parent = static_cast<MainWindow*>(button->parent->native);
        auto* widget = new Fl_Button(button->x, button->y, button->width, button->height);
        widget->copy_label(labelText(button->text).c_str());
        widget->callback([](Fl_Widget*, void* b) { detail::clickButton(static_cast<HWND>(b)); }, button);
        // The parent must already have its native window. add() also passes ownership to it, as an
        // Fl_Group deletes its children, and the redraw makes a button appear that is added to a
        // window already on screen.
        parent->add(widget);
        parent->redraw();
        button->native = widget;
        return true;
    }

    void show(HWND window, int showCommand) override {
        auto* native = static_cast<MainWindow*>(window->native);
        switch (showCommand) {
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            native->show();
            native->iconize();
            break;
        case SW_SHOWMAXIMIZED:
            // Maximizing is done by size alone: the window is given the whole work area before it
            // is shown.
            native->resize(Fl::x(), Fl::y(), Fl::w(), Fl::h());
            native->show();
            break;
        default: native->show();
        }
    }

    void hide(HWND window) override { static_cast<Fl_Widget*>(window->native)->hide(); }
    void invalidate(HWND window) override { static_cast<Fl_Widget*>(window->native)->redraw(); }

    void messageBox(const char* text, const char* title) override {
        constexpr int width = 360;
        constexpr int height = 110;
        Fl_Window dialog((Fl::w() - width) / 2, (Fl::h() - height) / 2, width, height);
        // The title is not passed through labelText: FLTK does not look for symbols in a window
        // title, so a doubled '@' would show as two.
        dialog.copy_label(utf8FromWindows1252(title).c_str());
        Fl_Box message(15, 10, width - 30, 55);
        message.copy_label(labelText(text).c_str());
        message.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_WRAP);
        // Widgets made before dialog.end() join the dialog by themselves. The button starts at 360
        // - 95 = 265 and 110 - 35 = 75, which leaves 15 pixels to its right and 10 below.
        Fl_Return_Button ok(width - 95, height - 35, 80, 25, "OK");
        ok.callback([](Fl_Widget* button, void*) { button->window()->hide(); });
        dialog.end();
        dialog.set_modal();
        // The nested loop holds the caller until OK or the close box hides the dialog. Fl::wait
        // keeps serving the other windows' redraws and timeouts meanwhile, while set_modal keeps
        // user input from them.
        dialog.show();
        while (dialog.shown()) Fl::wait();
    }

    void waitForEvents(std::chrono::milliseconds limit) override {
        // FLTK takes seconds, and the cast keeps the fraction: 250 ms becomes 0.25, where an
        // integer division would give 0 and not wait at all.
        Fl::wait(static_cast<double>(limit.count()) / 1000.0);
    }

    void wake() override { Fl::awake(); }
};

}  // namespace

detail::Backend* detail::makeFltkBackend() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    // Opened here and not left to FLTK, whose own attempt ends the program when it fails. A null
    // result lets the caller choose another backend; on success fl_open_display adopts this
    // connection instead of opening a second one.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    fl_open_display(display);
    Fl::lock();              // lets other threads wake the loop with Fl::awake
    return new FltkBackend;  // lives as long as the process
}

}  // namespace window
