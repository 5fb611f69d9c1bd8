// The playing field: its size, the floor the light sensors see (a green
// track with a red mark at its end on a floor without green) and where the
// bots and the ball start.
#pragma once

#include <array>
#include <vector>

#include "protocol/wire.h"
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

// One piece of the track's centre line: a straight (turn 0) or a circular
// arc that turns by `turn` radians (positive: to the left) over `length`.
struct TrackPiece {
    Vec2 start;
    double heading = 0.0;
    double length = 0.0;
    double turn = 0.0;
};

// Where a point lies relative to the track's centre line.
struct TrackPosition {
    double distance = 0.0;  // from the centre line, mm
    double along = 0.0;     // distance travelled along the line to the nearest point, mm
};

class Track {
public:
    explicit Track(std::vector<TrackPiece> pieces);
    TrackPosition locate(Vec2 point) const;
    double length() const { return length_; }
    const std::vector<TrackPiece>& pieces() const { return pieces_; }

private:
    std::vector<TrackPiece> pieces_;
    double length_ = 0.0;
};

// The default track: a straight, a left bend, a short straight, a right bend
// and the final straight that ends in the red mark.
const Track& defaultTrack();

// The colour of the floor at a point (outside the arena: the plain floor).
Colour floorColour(Vec2 point);

struct Pose {
    Vec2 position;
    double heading = 0.0;
};

// Bot 0 starts on the track, heading along it; the others wait by the north
// wall, away from the track.
std::array<Pose, wire::kBotCount> startPoses();
Vec2 ballStart();

}  // namespace arena
