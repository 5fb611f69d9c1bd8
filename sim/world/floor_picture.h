// The arena's floor drawn into a picture once: each track piece is drawn in
// short stretches, each over the pixels near it only, so that the cost grows
// with the track's area in pixels, not with pieces times pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/world/arena.h"

namespace floor_picture {

// Pixel tests a scenario's floor may take to draw: well under a second.
constexpr double kMostTests = 3e7;

// The pixel tests drawing this arena at this size takes (a stretch of track
// counts one even where it tests no pixel).
double tests(const arena::Arena& arena, int width, int height);

// bgr0 pixels, north row first: each the floor's colour at the pixel's
// centre, as Floor::colourAt gives it. Once stopRequested says so, the
// drawing ends unfinished (it is asked before each stretch of track).
std::vector<std::uint8_t> draw(const arena::Floor& floor, int width, int height,
                               const std::function<bool()>& stopRequested = {});

}  // namespace floor_picture
