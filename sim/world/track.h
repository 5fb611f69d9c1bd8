// The track's centre line: as it is laid (segments one after another) and
// where it lies (its painted pieces), and where a point lies relative to a piece.
#pragma once

#include <vector>

#include "sim/world/geometry.h"

namespace arena {

// One piece of the track's centre line as it is laid: a straight (turn 0)
// or a circular arc that turns by `turn` radians (positive: to the left)
// over `length` mm. A gap is a straight that is not painted: the floor shows
// through, and the track goes on after it.
struct Segment {
    double length = 0.0;
    double turn = 0.0;
    bool gap = false;
    friend bool operator==(const Segment&, const Segment&) = default;
    bool straight() const { return turn == 0.0 && !gap; }
};

// The track as it is laid: from its start, heading along `heading`
// (radians counter-clockwise from east), one segment after the other.
struct TrackLayout {
    Vec2 start;
    double heading = 0.0;
    std::vector<Segment> segments;
    friend bool operator==(const TrackLayout&, const TrackLayout&) = default;
};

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

}  // namespace arena
