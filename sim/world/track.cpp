/*
 * Lays a track's segments end to end, recording where each painted piece lies, and finds points on
 * or nearest to a single piece. An arc's radius is its length divided by the size of its turn, so
 * a turn of 0 must take the straight branch before that division.
 */
#include "sim/world/track.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace arena {

namespace {

constexpr double kPi = std::numbers::pi;

TrackPosition nearestOnStraight(const TrackPiece& piece, Vec2 point) {
    const Vec2 forward = direction(piece.heading);
    // The clamp makes a point before the start or past the end measure to that end.
    const double along = std::clamp(dot(point - piece.start, forward), 0.0, piece.length);
    return {length(point - (piece.start + along * forward)), along};
}

TrackPosition nearestOnArc(const TrackPiece& piece, Vec2 point) {
    const double side = piece.turn > 0 ? 1.0 : -1.0;
    const double radius = piece.length / std::abs(piece.turn);
    const Vec2 centre = piece.start + (side * radius) * leftOf(direction(piece.heading));
    const Vec2 fromCentre = point - centre;
    const Vec2 startRadial = piece.start - centre;
    // Angle swept from the start towards the point, in the arc's own direction.
    double swept = side * std::atan2(cross(startRadial, fromCentre), dot(startRadial, fromCentre));
    // atan2 gives at most half a turn either way. On a quarter arc, a point a quarter turn behind
    // the start gives -90 degrees, becomes 270, exceeds the span of 90 and so falls to the ends.
    if (swept < 0) swept += 2.0 * kPi;
    const double span = std::abs(piece.turn);
    if (swept <= span) return {std::abs(length(fromCentre) - radius), swept * radius};
    // Beyond the arc: the nearer end.
    const double endAngle = std::atan2(startRadial.y, startRadial.x) + piece.turn;
    const Vec2 end = centre + radius * direction(endAngle);
    const double toStart = length(point - piece.start);
    const double toEnd = length(point - end);
    return toStart <= toEnd ? TrackPosition{toStart, 0.0} : TrackPosition{toEnd, piece.length};
}

}  // namespace

TrackPosition nearestOn(const TrackPiece& piece, Vec2 point) {
    return piece.turn == 0.0 ? nearestOnStraight(piece, point) : nearestOnArc(piece, point);
}

Vec2 pointAlong(const TrackPiece& piece, double along) {
    if (piece.turn == 0.0) return piece.start + along * direction(piece.heading);
    const double side = piece.turn > 0 ? 1.0 : -1.0;
    const double radius = piece.length / std::abs(piece.turn);
    const Vec2 centre = piece.start + (side * radius) * leftOf(direction(piece.heading));
    const Vec2 radial = piece.start - centre;
    return centre + radius * direction(std::atan2(radial.y, radial.x) + piece.turn * along / piece.length);
}

Track::Track(const TrackLayout& layout) {
    Vec2 start = layout.start;
    double heading = layout.heading;
    for (const Segment& segment : layout.segments) {
        // A gap adds no piece but still moves start and length_ on: after a 300 mm straight and a
        // 100 mm gap, the next piece has along 400.
        if (!segment.gap) pieces_.push_back({start, heading, segment.length, segment.turn, length_});
        length_ += segment.length;
        if (segment.turn == 0.0) {
            start = start + segment.length * direction(heading);
        } else {
            const double radius = segment.length / std::abs(segment.turn);
            const double side = segment.turn > 0 ? 1.0 : -1.0;
            const Vec2 centre = start + (side * radius) * leftOf(direction(heading));
            const Vec2 radial = start - centre;
            start = centre + radius * direction(std::atan2(radial.y, radial.x) + segment.turn);
        }
        // Turned last, because the end point above is worked out from the heading at the segment's
        // start.
        heading += segment.turn;
    }
}

}  // namespace arena
