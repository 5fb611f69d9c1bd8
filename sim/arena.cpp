/*
 * Answers what colour the floor has at a point, and where the bots and the ball start. The track
 * is a chain of straights and arcs along a centre line. A query measures the point against every
 * piece, keeps the nearest, and turns the distance along that piece into one along the whole
 * track, from which the colour follows. Lengths are in millimetres, angles in radians
 * counter-clockwise from east.
 */
#include "sim/arena.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace arena {

namespace {

constexpr double kPi = std::numbers::pi;

struct Nearest {
    double distance;
    double along;  // within the piece
};

// Clamping the projection to the piece makes a point before its start or past its end measure to
// that end, so the track's painted ends are round.
Nearest nearestOnStraight(const TrackPiece& piece, Vec2 point) {
    const Vec2 forward = direction(piece.heading);
    const double along = std::clamp(dot(point - piece.start, forward), 0.0, piece.length);
    return {length(point - (piece.start + along * forward)), along};
}

// The turn must not be 0, as the radius divides by it; locate sends straights to
// nearestOnStraight.
Nearest nearestOnArc(const TrackPiece& piece, Vec2 point) {
    const double side = piece.turn > 0 ? 1.0 : -1.0;
    const double radius = piece.length / std::abs(piece.turn);
    const Vec2 centre = piece.start + (side * radius) * leftOf(direction(piece.heading));
    const Vec2 fromCentre = point - centre;
    const Vec2 startRadial = piece.start - centre;
    // Angle swept from the start towards the point, in the arc's own direction.
    double swept = side * std::atan2(cross(startRadial, fromCentre), dot(startRadial, fromCentre));
    // A point just behind the start gives a small negative angle. A full turn added, -0.1 becomes
    // about 6.18, which is beyond a quarter bend's span of 1.57, so the two ends are compared
    // instead.
    if (swept < 0) swept += 2.0 * kPi;
    const double span = std::abs(piece.turn);
    if (swept <= span) return {std::abs(length(fromCentre) - radius), swept * radius};
    // Beyond the arc: the nearer end.
    const double endAngle = std::atan2(startRadial.y, startRadial.x) + piece.turn;
    const Vec2 end = centre + radius * direction(endAngle);
    const double toStart = length(point - piece.start);
    const double toEnd = length(point - end);
    return toStart <= toEnd ? Nearest{toStart, 0.0} : Nearest{toEnd, piece.length};
}

}  // namespace

Track::Track(std::vector<TrackPiece> pieces) : pieces_(std::move(pieces)) {
    for (const TrackPiece& piece : pieces_) length_ += piece.length;
}

// On equal distances the earlier piece wins, as only a strictly smaller one replaces it. Without
// pieces the distance stays infinite.
TrackPosition Track::locate(Vec2 point) const {
    TrackPosition best{std::numeric_limits<double>::infinity(), 0.0};
    double before = 0.0;
    for (const TrackPiece& piece : pieces_) {
        const Nearest near = piece.turn == 0.0 ? nearestOnStraight(piece, point) : nearestOnArc(piece, point);
        if (near.distance < best.distance) best = {near.distance, before + near.along};
        before += piece.length;
    }
    return best;
}

const Track& defaultTrack() {
    static const Track track = [] {
        constexpr double kBendRadius = 500.0;
        constexpr double kQuarter = kPi / 2.0;
        std::vector<TrackPiece> pieces;
        // Each piece starts where the last one ends, with its final heading. The first bend runs
        // from (1600, 400) around (1600, 900): its radial turns from -pi/2 to 0, so it ends at
        // (2100, 900).
        auto add = [&pieces](double length, double turn) {
            Vec2 start{250.0, 400.0};
            double heading = 0.0;
            if (!pieces.empty()) {
                const TrackPiece& last = pieces.back();
                if (last.turn == 0.0) {
                    start = last.start + last.length * direction(last.heading);
                } else {
                    const double radius = last.length / std::abs(last.turn);
                    const double side = last.turn > 0 ? 1.0 : -1.0;
                    const Vec2 centre = last.start + (side * radius) * leftOf(direction(last.heading));
                    const Vec2 radial = last.start - centre;
                    start = centre + radius * direction(std::atan2(radial.y, radial.x) + last.turn);
                }
                heading = last.heading + last.turn;
            }
            pieces.push_back({start, heading, length, turn});
        };
        add(1350.0, 0.0);                             // east along the south side
        add(kBendRadius * kQuarter, kQuarter);        // bend to the left, now north
        add(200.0, 0.0);
        add(kBendRadius * kQuarter, -kQuarter);       // bend to the right, east again
        add(200.0, 0.0);                              // ends at (2800, 1600)
        return Track(std::move(pieces));
    }();
    return track;
}

Colour floorColour(Vec2 point) {
    const Track& track = defaultTrack();
    const TrackPosition where = track.locate(point);
    if (where.distance > kTrackWidth / 2.0) return kFloorColour;
    // The default track is about 3320.8 mm long, so red begins at about 3170.8, within the last
    // straight at x = 2650.
    return where.along >= track.length() - kMarkLength ? kMarkColour : kTrackColour;
}

std::array<Pose, wire::kBotCount> startPoses() {
    std::array<Pose, wire::kBotCount> poses{};
    poses[0] = {{400.0, 400.0}, 0.0};
    // The other bots stand in a row, 250 mm apart from x = 300, facing south.
    for (std::size_t bot = 1; bot < wire::kBotCount; ++bot)
        poses[bot] = {{300.0 + 250.0 * static_cast<double>(bot - 1), 1850.0}, -kPi / 2.0};
    return poses;
}

Vec2 ballStart() { return {1000.0, 1000.0}; }

}  // namespace arena
