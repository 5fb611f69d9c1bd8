/*
 * Describes the arena as JSON, with the track cut into coloured polylines. arenaJson() walks the
 * track's pieces and has stretch() sample each one at a spacing shared by the whole track. A piece
 * gives one polyline, or two where the mark begins inside it.
 */
#include "tools/dump/report_arena.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

std::string colourText(Colour colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// The part of a piece from `from` to `to` mm along it, as a flat list x, y, x, y...
nlohmann::json stretch(const arena::TrackPiece& piece, double from, double to, double spacing) {
    nlohmann::json points = nlohmann::json::array();
    // Rounding up keeps points no further apart than spacing, and both ends are included: 95 mm at
    // a spacing of 10 gives 10 steps of 9.5 mm, so 11 points. At least one step is made, however
    // short the stretch.
    const int steps = std::max(1, static_cast<int>(std::ceil((to - from) / spacing)));
    for (int i = 0; i <= steps; ++i) {
        const Vec2 point = arena::pointAlong(piece, from + (to - from) * i / steps);
        points.push_back(std::lround(point.x));
        points.push_back(std::lround(point.y));
    }
    return points;
}

}  // namespace

nlohmann::json arenaJson(const Scenario& scenario) {
    const arena::Arena& arena = scenario.arena;
    const arena::Track track(arena.layout);
    // Points are 10 mm apart up to a track of 200000 mm; beyond that the spacing grows, so 400000
    // mm gives 20 mm.
    const double spacing = std::max(10.0, track.length() / kMaxTrackPoints);
    // The mark is the last markLength mm of the track. Without one, the boundary lies at the
    // track's end.
    const double markFrom = arena.markLength > 0.0 ? track.length() - arena.markLength : track.length();
    nlohmann::json stretches = nlohmann::json::array();
    for (const arena::TrackPiece& piece : track.pieces()) {
        const double end = piece.along + piece.length;
        // Positions passed to stretch() count from the piece's own start. For a piece from 900 to
        // 1100 with the mark from 1000, the track colour covers 0 to 100 and the mark colour 100
        // to 200.
        if (piece.along < markFrom)
            stretches.push_back({{"colour", colourText(arena.trackColour)},
                                 {"points", stretch(piece, 0.0, std::min(end, markFrom) - piece.along, spacing)}});
        if (end > markFrom)
            stretches.push_back(
                {{"colour", colourText(arena.markColour)},
                 {"points", stretch(piece, std::max(0.0, markFrom - piece.along), piece.length, spacing)}});
    }
    return {{"width", arena.width},
            {"height", arena.height},
            {"floor", colourText(arena.floorColour)},
            {"trackWidth", arena.trackWidth},
            {"track", stretches},
            {"botRadius", scenario.physics.botRadius},
            {"ballRadius", scenario.physics.ballRadius}};
}
