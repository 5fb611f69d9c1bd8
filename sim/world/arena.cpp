/*
 * Answers what colour the floor has at a point: the track index gives the distance to the track
 * and the place along it, and these pick floor, track or mark.
 */
#include "sim/world/arena.h"

#include <memory>
#include <numbers>

#include "sim/world/track_index.h"

namespace arena {

TrackLayout defaultLayout() {
    constexpr double kBendRadius = 500.0;
    constexpr double kQuarter = std::numbers::pi / 2.0;
    return {{250.0, 400.0},
            0.0,
            {{1350.0, 0.0},                       // east along the south side
             {kBendRadius * kQuarter, kQuarter},  // bend to the left, now north
             {200.0, 0.0},
             {kBendRadius * kQuarter, -kQuarter},  // bend to the right, east again
             {200.0, 0.0}}};
}

Floor::Floor(const Arena& arena)
    : arena_(arena), track_(arena.layout), index_(std::make_shared<const TrackIndex>(track_, arena.trackWidth / 2.0)) {}

Colour Floor::colourAt(Vec2 point) const {
    const TrackPosition where = index_->locate(point);
    if (where.distance > arena_.trackWidth / 2.0) return arena_.floorColour;
    return colourAlong(where.along);
}

Colour Floor::colourAlong(double along) const {
    // The default track is about 3320.8 mm long, so its 150 mm mark starts near 3170.8. Without
    // the first test, a mark length of 0 would still colour the very end.
    const bool onMark = arena_.markLength > 0.0 && along >= track_.length() - arena_.markLength;
    return onMark ? arena_.markColour : arena_.trackColour;
}

}  // namespace arena
