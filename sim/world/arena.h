// The playing field: its size and the floor the light sensors see (a track
// with a mark at its end on a plain floor). The defaults are the arena of
// sim/scenarios/default.json: a green track with a red mark at its end on a
// floor without green.
#pragma once

#include <memory>

#include "sim/world/colour.h"
#include "sim/world/geometry.h"
#include "sim/world/track.h"

namespace arena {

constexpr double kWidth = 3000.0;   // mm, x from 0 to kWidth
constexpr double kHeight = 2000.0;  // mm, y from 0 to kHeight

constexpr Colour kFloorColour{30, 0, 60};  // no green anywhere off the track
constexpr Colour kTrackColour{0, 200, 0};
constexpr Colour kMarkColour{255, 0, 0};

constexpr double kTrackWidth = 110.0;  // mm
constexpr double kMarkLength = 150.0;  // mm of track at its end that are red

// The default layout: a straight, a left bend, a short straight, a right
// bend and the final straight that ends in the red mark at (2800, 1600).
TrackLayout defaultLayout();

struct Arena {
    double width = kWidth;
    double height = kHeight;
    Colour floorColour = kFloorColour;
    Colour trackColour = kTrackColour;
    Colour markColour = kMarkColour;
    double trackWidth = kTrackWidth;
    double markLength = kMarkLength;  // 0: no mark
    TrackLayout layout = defaultLayout();
    friend bool operator==(const Arena&, const Arena&) = default;
};

class TrackIndex;

// An arena with its track laid out, ready to say what colour the floor has where.
class Floor {
public:
    explicit Floor(const Arena& arena);
    const Arena& arena() const { return arena_; }
    const Track& track() const { return track_; }
    // The colour of the floor at a point (outside the arena: the plain floor).
    Colour colourAt(Vec2 point) const;
    // The colour of the track this far along it: the mark's on its last stretch.
    Colour colourAlong(double along) const;

private:
    Arena arena_;
    Track track_;
    std::shared_ptr<const TrackIndex> index_;  // which pieces pass near a point
};

struct Pose {
    Vec2 position;
    double heading = 0.0;
    friend bool operator==(const Pose&, const Pose&) = default;
};

}  // namespace arena
