/*
 * Lays a grid over the track once and answers nearest-point queries from it. The constructor boxes
 * the whole track, picks a cell size that keeps the grid within kMostCells, and enters each piece
 * in the cells its reach touches. locate finds the point's cell and measures the pieces listed
 * there, or every piece when the cell is crowded. Pieces must be entered in the track's order: it
 * settles ties and makes the duplicate check work.
 */
#include "sim/world/track_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace arena {

namespace {

// mm added to every reach, so that rounding never leaves out a piece that
// lies just within reach.
constexpr double kSlack = 1.0;

// Starts inside out, low at +infinity and high at -infinity, so that the first point added becomes
// both corners.
struct Box {
    Vec2 low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    Vec2 high{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

    void add(Vec2 point) {
        low = {std::min(low.x, point.x), std::min(low.y, point.y)};
        high = {std::max(high.x, point.x), std::max(high.y, point.y)};
    }
    void widen(double by) {
        low = {low.x - by, low.y - by};
        high = {high.x + by, high.y + by};
    }
};

// Every point of the piece lies in this box.
Box boxOf(const TrackPiece& piece) {
    Box box;
    box.add(piece.start);
    if (piece.turn == 0.0) {
        box.add(pointAlong(piece, piece.length));
    } else {
        // An arc is boxed by its whole circle, which holds it whatever its heading and turn. A
        // length of 300 with a turn of 1.5 gives a radius of 200; a positive turn puts the centre
        // on the left.
        const double radius = piece.length / std::abs(piece.turn);
        const double side = piece.turn > 0 ? 1.0 : -1.0;
        const Vec2 centre = piece.start + (side * radius) * leftOf(direction(piece.heading));
        box.add({centre.x - radius, centre.y - radius});
        box.add({centre.x + radius, centre.y + radius});
    }
    return box;
}

}  // namespace

TrackIndex::TrackIndex(const Track& track, double reach) : pieces_(track.pieces()), reach_(reach) {
    // With no pieces the grid keeps 0 columns and 0 rows, so cellOf finds every point outside.
    if (pieces_.empty()) return;

    Box bounds;
    for (const TrackPiece& piece : pieces_) {
        const Box box = boxOf(piece);
        bounds.add(box.low);
        bounds.add(box.high);
    }
    bounds.widen(reach + kSlack);  // no point farther out is within reach of a piece
    origin_ = bounds.low;
    const double width = bounds.high.x - bounds.low.x;
    const double height = bounds.high.y - bounds.low.y;
    // A box of 2560 by 2560 with a reach of 5 gives cells of 10, but 257 by 257 of them, as the
    // partial last one counts. That is over 65536, so cells grow to 11, which makes 233 by 233.
    cellSize_ = std::max(reach, std::sqrt(width * height / static_cast<double>(kMostCells)));
    const auto fit = [&] {
        columns_ = static_cast<long>(width / cellSize_) + 1;
        rows_ = static_cast<long>(height / cellSize_) + 1;
        return static_cast<double>(columns_) * static_cast<double>(rows_) <= static_cast<double>(kMostCells);
    };
    while (!fit()) cellSize_ *= 1.1;
    cells_.resize(static_cast<std::size_t>(columns_ * rows_));
    crowded_.resize(cells_.size());

    // Each piece in stretches no longer than a cell: every point of a stretch
    // lies within half its length of one of its ends, so the points within
    // reach of it lie in the ends' box widened by reach and half the stretch.
    for (std::uint32_t index = 0; index < pieces_.size(); ++index) {
        const TrackPiece& piece = pieces_[index];
        const double stretches = std::max(1.0, std::ceil(piece.length / cellSize_));
        const double step = piece.length / stretches;
        for (double i = 0; i < stretches; ++i) {
            Box box;
            box.add(pointAlong(piece, i * step));
            box.add(pointAlong(piece, std::min(piece.length, (i + 1) * step)));
            box.widen(reach + step / 2.0 + kSlack);
            // Clamped while still a double, so that the cast cannot leave the grid's range.
            const auto cell = [&](double value, double from, long count) {
                return static_cast<long>(std::clamp(std::floor((value - from) / cellSize_), 0.0, count - 1.0));
            };
            for (long row = cell(box.low.y, origin_.y, rows_); row <= cell(box.high.y, origin_.y, rows_); ++row) {
                for (long column = cell(box.low.x, origin_.x, columns_);
                     column <= cell(box.high.x, origin_.x, columns_); ++column) {
                    const auto at = static_cast<std::size_t>(row * columns_ + column);
                    std::vector<std::uint32_t>& near = cells_[at];
                    // Neighbouring stretches of one piece share cells; as pieces come in rising
                    // order, a piece already listed can only be the last entry.
                    if (crowded_[at] || (!near.empty() && near.back() == index)) continue;
                    if (near.size() < kMostPiecesNearOnePlace) {
                        near.push_back(index);
                    } else {
                        // The 33rd piece makes the cell crowded for good. The swap frees the
                        // list's memory, which clear would keep.
                        crowded_[at] = true;
                        std::vector<std::uint32_t>().swap(near);
                    }
                    const std::size_t count = crowded_[at] ? kMostPiecesNearOnePlace + 1 : near.size();
                    if (count > mostNearOnePlace_) {
                        mostNearOnePlace_ = count;
                        mostCrowdedPlace_ = origin_ + cellSize_ * Vec2{column + 0.5, row + 0.5};
                    }
                }
            }
        }
    }
}

long TrackIndex::cellOf(Vec2 point) const {
    const double column = std::floor((point.x - origin_.x) / cellSize_);
    const double row = std::floor((point.y - origin_.y) / cellSize_);
    // Written as a negation so that a NaN coordinate, which fails every comparison, also gives -1.
    if (!(column >= 0 && column < columns_ && row >= 0 && row < rows_)) return -1;
    return static_cast<long>(row) * columns_ + static_cast<long>(column);
}

TrackPosition TrackIndex::locate(Vec2 point) const {
    TrackPosition best{std::numeric_limits<double>::infinity(), 0.0};
    const auto consider = [&](std::uint32_t index) {
        const TrackPosition near = nearestOn(pieces_[index], point);
        // Strictly nearer, so that of equal distances the earlier piece stays. Adding the piece's
        // own along makes the position one on the whole track.
        if (near.distance < best.distance) best = {near.distance, pieces_[index].along + near.along};
    };
    const long cell = cellOf(point);
    if (cell < 0) return best;
    if (crowded_[static_cast<std::size_t>(cell)]) {
        for (std::uint32_t index = 0; index < pieces_.size(); ++index) consider(index);
    } else {
        for (std::uint32_t index : cells_[static_cast<std::size_t>(cell)]) consider(index);
    }
    return best;
}

}  // namespace arena
