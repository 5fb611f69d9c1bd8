/*
 * Draws the world from above into one reused picture. The constructor draws the floor once and
 * keeps it; each render() copies that floor over the last picture and paints the moving things on
 * top with fillDisc(), which maps millimetres to pixels. Painting order decides what covers what:
 * the ball lies under the bots, and a later bot over an earlier one.
 */
#include "sim/world/renderer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sim/world/floor_picture.h"
#include "sim/world/sensors.h"

namespace {

constexpr Colour kNoseColour{20, 20, 20};
constexpr Colour kSensorColour{255, 255, 255};
constexpr Colour kBallColour{255, 140, 0};
constexpr double kSensorDotRadius = 12.0;  // mm
constexpr double kNoseRadius = 30.0;       // mm

void put(std::uint8_t* pixel, Colour colour) {
    pixel[0] = colour.blue;
    pixel[1] = colour.green;
    pixel[2] = colour.red;
    pixel[3] = 0;
}

}  // namespace

Colour Picture::at(int x, int y) const {
    const std::uint8_t* pixel = &bgr0[static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x) * 4];
    return {pixel[2], pixel[1], pixel[0]};
}

Renderer::Renderer(const arena::Floor& floor, int width, int height, const std::function<bool()>& stopRequested)
    : arenaWidth_(floor.arena().width), arenaHeight_(floor.arena().height) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("picture size must be positive");
    picture_.width = width;
    picture_.height = height;
    floor_ = floor_picture::draw(floor, width, height, stopRequested);
    // This also gives bgr0 the floor's size, which the copy in render() relies on.
    picture_.bgr0 = floor_;
}

const Picture& Renderer::render(const World& world) {
    std::copy(floor_.begin(), floor_.end(), picture_.bgr0.begin());
    const Physics& physics = world.scenario().physics;
    fillDisc(world.ball().position, physics.ballRadius, kBallColour);
    for (std::size_t i = 0; i < wire::kBotCount; ++i) {
        const Bot& bot = world.bot(i);
        fillDisc(bot.position, physics.botRadius, botColour(i));
        // The nose's outer edge stays 10 mm inside the bot's rim.
        fillDisc(bot.position + (physics.botRadius - kNoseRadius - 10.0) * direction(bot.heading), kNoseRadius,
                 kNoseColour);
        for (std::size_t sensor = 0; sensor < wire::kSensorCount; ++sensor)
            fillDisc(sensors::sensorPoint(bot.position, bot.heading, sensor), kSensorDotRadius, kSensorColour);
    }
    // The caller gets the renderer's own picture, which the next render() overwrites.
    return picture_;
}

// Every pixel whose centre lies inside the disc; at least the pixel under the
// centre, so small things stay visible in small pictures.
void Renderer::fillDisc(Vec2 centre, double radius, Colour colour) {
    const double scaleX = picture_.width / arenaWidth_;
    const double scaleY = picture_.height / arenaHeight_;
    const double cx = centre.x * scaleX;
    const double cy = (arenaHeight_ - centre.y) * scaleY;
    const double rx = radius * scaleX;
    const double ry = radius * scaleY;
    // Clipping to the picture lets a disc lie partly or wholly outside it; the loops then cover
    // fewer pixels or none.
    const int top = std::max(0, static_cast<int>(std::floor(cy - ry)));
    const int bottom = std::min(picture_.height - 1, static_cast<int>(std::ceil(cy + ry)));
    const int left = std::max(0, static_cast<int>(std::floor(cx - rx)));
    const int right = std::min(picture_.width - 1, static_cast<int>(std::ceil(cx + rx)));
    for (int y = top; y <= bottom; ++y) {
        // Dividing by each axis's radius turns the disc, an ellipse where the two scales differ,
        // into a unit circle.
        const double dy = (y + 0.5 - cy) / ry;
        for (int x = left; x <= right; ++x) {
            const double dx = (x + 0.5 - cx) / rx;
            if (dx * dx + dy * dy <= 1.0)
                put(&picture_.bgr0[(static_cast<std::size_t>(y) * picture_.width + x) * 4], colour);
        }
    }
    // At 0.02 pixels per mm a 12 mm dot has a radius of 0.24 pixels; centred at x = 10.0 it misses
    // the pixel centres 9.5 and 10.5, so pixel 10 is set here.
    const int px = static_cast<int>(std::floor(cx));
    const int py = static_cast<int>(std::floor(cy));
    if (px >= 0 && px < picture_.width && py >= 0 && py < picture_.height)
        put(&picture_.bgr0[(static_cast<std::size_t>(py) * picture_.width + px) * 4], colour);
}
