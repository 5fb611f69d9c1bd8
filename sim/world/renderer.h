// The top-down picture of the arena that the video stream and the viewer
// show: floor and track, the ball, the bots with their noses and sensors.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/world/world.h"

// bgr0 pixels: rows of width pixels, 4 bytes each (blue, green, red, 0), top row (north) first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr0;

    int stride() const { return width * 4; }
    Colour at(int x, int y) const;
};

// The colour each bot is drawn in, in the picture and in the viewer's legend.
constexpr Colour botColour(std::size_t bot) {
    constexpr Colour kColours[wire::kBotCount] = {{255, 200, 0},   {0, 160, 255}, {255, 96, 192}, {192, 192, 192},
                                                  {128, 128, 255}, {0, 224, 224}, {224, 160, 96}, {160, 96, 255}};
    return kColours[bot % wire::kBotCount];
}

class Renderer {
public:
    // Draws the floor once, at this size: each pixel the floor's colour at its
    // centre. Once stopRequested says so, the drawing ends unfinished.
    Renderer(const arena::Floor& floor, int width, int height, const std::function<bool()>& stopRequested = {});
    const Picture& render(const World& world);
    const Picture& picture() const { return picture_; }  // the last one rendered
    int width() const { return picture_.width; }
    int height() const { return picture_.height; }

private:
    void fillDisc(Vec2 centre, double radius, Colour colour);

    double arenaWidth_;  // mm
    double arenaHeight_;
    std::vector<std::uint8_t> floor_;
    Picture picture_;
};
