// Which pieces of the track pass near each place of the floor: a uniform grid
// over the track's surroundings, each cell listing, in the track's order, the
// pieces that come within reach of it. Built once per arena, so that a look-up
// (three per bot and step) tests a few pieces instead of every one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/world/track.h"

namespace arena {

class TrackIndex {
public:
    // Cells of the grid at most: bounds its memory; a larger track gets larger cells.
    static constexpr std::size_t kMostCells = std::size_t{1} << 16;
    // Pieces one look-up may test: bounds the cost of a world step. A scenario
    // with more pieces near one place is refused.
    static constexpr std::size_t kMostPiecesNearOnePlace = 32;

    // reach: how far from its centre line a piece counts (half the track's width).
    TrackIndex(const Track& track, double reach);

    // The nearest point of the track when one lies within reach (of equally
    // near pieces, the first); otherwise a position farther than reach.
    TrackPosition locate(Vec2 point) const;

    // The most pieces that pass near one cell (counting stops above
    // kMostPiecesNearOnePlace), and the centre of the first such cell.
    std::size_t mostPiecesNearOnePlace() const { return mostNearOnePlace_; }
    Vec2 mostCrowdedPlace() const { return mostCrowdedPlace_; }

private:
    // The cell of a point, or -1 outside the grid.
    long cellOf(Vec2 point) const;

    std::vector<TrackPiece> pieces_;
    double reach_ = 0.0;
    Vec2 origin_;            // the grid's south-west corner
    double cellSize_ = 1.0;  // mm
    long columns_ = 0, rows_ = 0;
    // Per cell, the pieces near it in the track's order; a crowded cell (more
    // than kMostPiecesNearOnePlace) is looked up in every piece instead.
    std::vector<std::vector<std::uint32_t>> cells_;
    std::vector<bool> crowded_;
    std::size_t mostNearOnePlace_ = 0;
    Vec2 mostCrowdedPlace_;
};

}  // namespace arena
