// The playing field: its size and the floor the light sensors see (a track
// with a mark at its end on a plain floor). The defaults are the arena of
// sim/scenarios/default.json: a green track with a red mark at its end on a
// floor without green.
#pragma once

#include <memory>
#include <vector>

#include "sim/colour.h"
#include "sim/geometry.h"

namespace arena {

constexpr double kWidth = 3000.0;   // mm, x from 0 to kWidth
constexpr double kHeight = 2000.0;  // mm, y from 0 to kHeight

constexpr Colour kFloorColour{30, 0, 60};  // no green anywhere off the track
constexpr Colour kTrackColour{0, 200, 0};
constexpr Colour kMarkColour{255, 0, 0};

constexpr double kTrackWidth = 110.0;  // mm
constexpr double kMarkLength = 150.0;  // mm of track at its end that are red

// One piece of the track's centre line as it is laid: a straight (turn 0)
// or a circular arc that turns by `turn` radians (positive: to the left)
// over `length` mm. A gap is a straight that is not painted: the floor shows
// through, and the track goes on after it.
struct Segment {
    double length = 0.0;
    double turn = 0.0;
    bool gap = false;
    friend bool operator==(const Segment&, const Segment&) = default;
};

// The track as it is laid: from its start, heading along `heading`
// (radians counter-clockwise from east), one segment after the other.
struct TrackLayout {
    Vec2 start;
    double heading = 0.0;
    std::vector<Segment> segments;
    friend bool operator==(const TrackLayout&, const TrackLayout&) = default;
};

// The default layout: a straight, a left bend, a short straight, a right
// bend and the final straight that ends in the red mark at (2800, 1600).
TrackLayout defaultLayout();

// One painted piece of the track's centre line where it lies.
struct TrackPiece {
    Vec2 start;
    double heading = 0.0;
    double length = 0.0;
    double turn = 0.0;
    double along = 0.0;  // the track's length before it, gaps included, mm
};

// Where a point lies relative to the track's centre line.
struct TrackPosition {
    double distance = 0.0;  // from the centre line, mm
    double along = 0.0;     // distance travelled along the line to the nearest point, mm
};

// The point of a piece nearest to `point` (along: from the piece's start).
TrackPosition nearestOn(const TrackPiece& piece, Vec2 point);
// The point `along` mm from the piece's start, on its centre line.
Vec2 pointAlong(const TrackPiece& piece, double along);

class Track {
public:
    explicit Track(const TrackLayout& layout);
    double length() const { return length_; }  // gaps included
    // The painted pieces; a gap has none.
    const std::vector<TrackPiece>& pieces() const { return pieces_; }

private:
    std::vector<TrackPiece> pieces_;
    double length_ = 0.0;
};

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
