/*
 * Shows the arena and its side panel in an FLTK window while another thread supplies the states.
 * publish() overwrites one mutex-guarded pair of world and snapshot; a timer on run()'s thread
 * copies that pair into the window about 30 times a second and asks for a redraw. Drawing works on
 * the window's own copies, so it needs no lock. close() merely raises a flag for the timer to act
 * on, which leaves hiding the window to run()'s thread. The window exists only while run() is
 * executing.
 */
#include "sim/viewer/viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <X11/Xlib.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "sim/world/renderer.h"

namespace {
// At first the arena is drawn 900 x 600 pixels; the panel sits to its right.
constexpr int kFirstArenaWidth = 900;
constexpr int kFirstHeight = 600;
constexpr int kPanelWidth = 280;
constexpr int kPanelMargin = 12;
constexpr int kLineHeight = 20;
constexpr int kSwatchSize = 14;
constexpr int kScaleBarHeight = 6;
constexpr double kRefreshSeconds = 1.0 / 30.0;
const Fl_Color kPanelColour = fl_rgb_color(40, 40, 48);
const Fl_Color kSignColour = fl_rgb_color(255, 80, 80);

Fl_Color flColour(Colour colour) { return fl_rgb_color(colour.red, colour.green, colour.blue); }

// The longest of 1 m, 50 cm, 20 cm and 10 cm that fits into the panel.
std::pair<int, const char*> scaleBar(double pixelsPerMm) {
    static constexpr std::pair<double, const char*> kLengths[] = {{1000.0, "1 m"},
                                                                  {500.0, "50 cm"},
                                                                  {200.0, "20 cm"},
                                                                  {100.0, "10 cm"}};
    // 50 pixels are kept for the label beside the bar, which leaves 280 - 24 - 50 = 206. At 0.3
    // pixels per mm, 1 m would take 300 pixels, so the 50 cm bar of 150 is chosen.
    const int room = kPanelWidth - 2 * kPanelMargin - 50;
    for (const auto& [mm, label] : kLengths) {
        const int pixels = static_cast<int>(std::lround(mm * pixelsPerMm));
        if (pixels <= room) return {pixels, label};
    }
    return {static_cast<int>(std::lround(100.0 * pixelsPerMm)), "10 cm"};
}
}  // namespace

class Viewer::ArenaWindow : public Fl_Double_Window {
public:
    explicit ArenaWindow(const World& world)
        : Fl_Double_Window(kFirstArenaWidth + kPanelWidth, kFirstHeight, "botsim arena"), world_(world) {
        end();
        resizable(this);
        // The minimum width leaves at least 100 pixels beside the panel for the arena.
        size_range(kPanelWidth + 100, 100);
    }

    // redraw() only marks the window for drawing, so the lock refresh() holds here covers the
    // copying and not the drawing.
    void setState(const World& world, const Snapshot& snapshot) {
        world_ = world;
        snapshot_ = snapshot;
        redraw();
    }

    void draw() override {
        // The arena fills the room left of the panel as far as its proportions allow.
        const arena::Arena& arena = world_.scenario().arena;
        // The tighter direction sets one scale for both axes. For a 3000 x 2000 mm arena in a 1480
        // x 600 window that is min(1200 / 3000, 600 / 2000) = 0.3, so the arena takes 900 x 600
        // and the panel starts at x = 900.
        const double pixelsPerMm =
            std::min(std::max(w() - kPanelWidth, 1) / arena.width, std::max(h(), 1) / arena.height);
        const int width = std::max(1, static_cast<int>(std::lround(arena.width * pixelsPerMm)));
        const int height = std::max(1, static_cast<int>(std::lround(arena.height * pixelsPerMm)));
        // A Renderer draws the whole floor when constructed, so it is kept until the size changes.
        // rgb_ must change with it, as drawArena() takes its pixel count from there.
        if (!renderer_ || renderer_->width() != width || renderer_->height() != height) {
            renderer_ = std::make_unique<Renderer>(world_.floor(), width, height);
            rgb_.resize(static_cast<std::size_t>(width) * height * 3);
        }
        fl_color(FL_BLACK);
        fl_rectf(0, 0, w(), h());
        drawArena(arena, pixelsPerMm);
        drawPanel(width, pixelsPerMm);
    }

private:
    void drawArena(const arena::Arena& arena, double pixelsPerMm) {
        const Picture& picture = renderer_->render(world_);
        // The picture holds blue, green, red and a spare byte per pixel, while fl_draw_image()
        // expects packed red, green, blue.
        for (std::size_t pixel = 0; pixel < rgb_.size() / 3; ++pixel) {
            rgb_[3 * pixel] = picture.bgr0[4 * pixel + 2];
            rgb_[3 * pixel + 1] = picture.bgr0[4 * pixel + 1];
            rgb_[3 * pixel + 2] = picture.bgr0[4 * pixel];
        }
        fl_draw_image(rgb_.data(), 0, 0, picture.width, picture.height);
        fl_font(FL_HELVETICA_BOLD, 14);
        fl_color(FL_BLACK);
        for (std::size_t i = 0; i < wire::kBotCount; ++i) {
            const Vec2 at = world_.bot(i).position;
            const int x = static_cast<int>(std::lround(at.x * pixelsPerMm));
            // y grows northwards in the arena but downwards on the screen.
            const int y = static_cast<int>(std::lround((arena.height - at.y) * pixelsPerMm));
            fl_draw(std::to_string(i).c_str(), x - 4, y + 5);
        }
    }

    // Beside the arena, never over it: the lines about the run, each bot's
    // line with its colour, and the scale bar at the bottom.
    void drawPanel(int left, double pixelsPerMm) {
        fl_color(kPanelColour);
        fl_rectf(left, 0, kPanelWidth, h());
        const int x = left + kPanelMargin;
        int y = kLineHeight;
        for (const PanelLine& line : panelLines(snapshot_)) {
            // At a height of 600 the last line that can be drawn is at 540, just above the bar at
            // 560.
            if (y > h() - 3 * kLineHeight) break;  // the scale bar's room
            int textX = x;
            if (line.bot) {
                fl_color(flColour(botColour(*line.bot)));
                fl_rectf(x, y - kSwatchSize + 2, kSwatchSize, kSwatchSize);
                textX += kSwatchSize + 8;
            }
            fl_font(line.standsOut ? FL_HELVETICA_BOLD : FL_HELVETICA, line.standsOut ? 16 : 13);
            fl_color(line.standsOut ? kSignColour : FL_WHITE);
            fl_draw(line.text.c_str(), textX, y);
            y += kLineHeight;
        }
        const auto [length, label] = scaleBar(pixelsPerMm);
        const int barY = h() - 2 * kLineHeight;
        fl_color(FL_WHITE);
        fl_rectf(x, barY, length, kScaleBarHeight);
        fl_font(FL_HELVETICA, 13);
        fl_draw(label, x + length + 6, barY + kScaleBarHeight);
    }

    World world_;
    Snapshot snapshot_;
    std::unique_ptr<Renderer> renderer_;  // at the drawing's size, made again when it changes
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

// Both are replaced under one lock, so a refresh never pairs a world with another state's
// snapshot. Of several states published between two refreshes only the newest is shown.
void Viewer::publish(const World& world, Snapshot snapshot) {
    std::lock_guard lock(mutex_);
    latest_ = world;
    snapshot_ = std::move(snapshot);
}

void Viewer::close() { closeRequested_.store(true); }

void Viewer::refresh(void* self) {
    Viewer& viewer = *static_cast<Viewer*>(self);
    if (viewer.closeRequested_.load()) {
        // Hiding the last open window makes Fl::run() return; leaving without a new timeout ends
        // the refreshing.
        viewer.window_->hide();
        return;
    }
    {
        std::lock_guard lock(viewer.mutex_);
        viewer.window_->setState(viewer.latest_, viewer.snapshot_);
    }
    Fl::repeat_timeout(kRefreshSeconds, refresh, self);
}

void Viewer::run() {
    {
        std::lock_guard lock(mutex_);
        window_ = std::make_unique<ArenaWindow>(latest_);
    }
    window_->show();
    Fl::add_timeout(kRefreshSeconds, refresh, this);
    Fl::run();
    // When the user closes the window a timeout is still pending. It has to go before window_ is
    // reset, because refresh() dereferences it.
    Fl::remove_timeout(refresh, this);
    window_.reset();
}
