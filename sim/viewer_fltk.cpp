/*
 * Draws the arena at a fixed 900 x 600 pixels and lays bot numbers, text lines and a scale bar
 * over the picture. publish() stores the newest world and lines under the mutex; refresh(), a
 * timer callback on run()'s thread, copies both into the window, whose draw() then uses only those
 * copies. run() creates and destroys the window, and close() reaches it through an atomic flag.
 */
#include "sim/viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <X11/Xlib.h>
#include <cmath>
#include <string>
#include <vector>

#include "sim/renderer.h"

namespace {
constexpr int kViewWidth = 900;
constexpr int kViewHeight = 600;
constexpr double kRefreshSeconds = 1.0 / 30.0;
constexpr int kScaleBarX = 20;
constexpr int kScaleBarY = kViewHeight - 24;
constexpr int kScaleBarHeight = 6;
}  // namespace

class Viewer::ArenaWindow : public Fl_Double_Window {
public:
    explicit ArenaWindow(const World& world)
        : Fl_Double_Window(kViewWidth, kViewHeight, "botsim arena"),
          renderer_(world.floor(), kViewWidth, kViewHeight),
          world_(world) {
        rgb_.resize(static_cast<std::size_t>(kViewWidth) * kViewHeight * 3);
        // The base constructor opens a group that would adopt widgets made later; this closes it.
        end();
    }

    void setWorld(const World& world, const std::vector<std::string>& lines) {
        world_ = world;
        lines_ = lines;
        redraw();
    }

    void draw() override {
        const Picture& picture = renderer_.render(world_);
        for (std::size_t pixel = 0; pixel < rgb_.size() / 3; ++pixel) {
            rgb_[3 * pixel] = picture.bgr0[4 * pixel + 2];
            rgb_[3 * pixel + 1] = picture.bgr0[4 * pixel + 1];
            rgb_[3 * pixel + 2] = picture.bgr0[4 * pixel];
        }
        fl_draw_image(rgb_.data(), 0, 0, kViewWidth, kViewHeight);
        fl_font(FL_HELVETICA_BOLD, 14);
        fl_color(FL_BLACK);
        const arena::Arena& arena = world_.scenario().arena;
        for (std::size_t i = 0; i < wire::kBotCount; ++i) {
            const Vec2 at = world_.bot(i).position;
            // Each axis has its own scale, so an arena that is not 3:2 still fills the picture; y
            // is flipped because screen rows count downwards. In a 3000 x 2000 mm arena, (1600,
            // 400) lands at (480, 480).
            const int x = static_cast<int>(std::lround(at.x * kViewWidth / arena.width));
            const int y = static_cast<int>(std::lround((arena.height - at.y) * kViewHeight / arena.height));
            fl_draw(std::to_string(i).c_str(), x - 4, y + 5);
        }
        drawLines();
        drawScaleBar(arena);
    }

private:
    void drawLines() {
        fl_font(FL_HELVETICA, 13);
        int y = 18;
        for (const std::string& line : lines_) {
            // Black text one pixel lower and further right, then white on top, stays readable on
            // light and dark ground.
            fl_color(FL_BLACK);
            fl_draw(line.c_str(), 9, y + 1);
            fl_color(FL_WHITE);
            fl_draw(line.c_str(), 8, y);
            y += 16;
        }
    }

    // 1 m of the arena, at the bottom left.
    void drawScaleBar(const arena::Arena& arena) {
        // In an arena 3000 mm wide this is 1000 * 900 / 3000 = 300 pixels.
        const int length = static_cast<int>(std::lround(1000.0 * kViewWidth / arena.width));
        fl_color(FL_WHITE);
        fl_rectf(kScaleBarX, kScaleBarY, length, kScaleBarHeight);
        fl_font(FL_HELVETICA, 13);
        fl_draw("1 m", kScaleBarX + length + 6, kScaleBarY + kScaleBarHeight);
    }

    Renderer renderer_;
    World world_;
    std::vector<std::string> lines_;
    std::vector<unsigned char> rgb_;
};

std::string Viewer::unavailable() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return "no display";
    XCloseDisplay(display);
    return "";
}

Viewer::Viewer(const World& world) : latest_(world) {}
Viewer::~Viewer() = default;

void Viewer::publish(const World& world, std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    latest_ = world;
    lines_ = std::move(lines);
}

void Viewer::close() { closeRequested_.store(true); }

void Viewer::refresh(void* self) {
    Viewer& viewer = *static_cast<Viewer*>(self);
    if (viewer.closeRequested_.load()) {
        // With no window left open, Fl::run() returns, and no further timeout is set.
        viewer.window_->hide();
        return;
    }
    {
        std::lock_guard lock(viewer.mutex_);
        viewer.window_->setWorld(viewer.latest_, viewer.lines_);
    }
    Fl::repeat_timeout(kRefreshSeconds, refresh, self);
}

void Viewer::run() {
    {
        // publish() may be writing latest_ on another thread while the window copies it.
        std::lock_guard lock(mutex_);
        window_ = std::make_unique<ArenaWindow>(latest_);
    }
    window_->show();
    Fl::add_timeout(kRefreshSeconds, refresh, this);
    Fl::run();
    // A window closed by the user leaves the timer armed; it must not fire once window_ is empty.
    Fl::remove_timeout(refresh, this);
    window_.reset();
}
