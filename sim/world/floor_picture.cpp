#include "sim/world/floor_picture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace floor_picture {

namespace {

// Pixels (inclusive ranges) whose centres may lie near one stretch of track.
struct PixelBox {
    int left, right, top, bottom;
    double count() const { return right < left || bottom < top ? 0.0 : double(right - left + 1) * (bottom - top + 1); }
};

class Stretches {
public:
    Stretches(const arena::Arena& arena, int width, int height)
        : arena_(arena),
          width_(width),
          height_(height),
          reach_(arena.trackWidth / 2.0),
          length_(std::max(reach_, std::max(arena.width / width, arena.height / height))) {}

    double count(const std::vector<arena::TrackPiece>& pieces) const {
        double stretches = 0.0;
        for (const arena::TrackPiece& piece : pieces) stretches += stretchesOf(piece);
        return stretches;
    }

    // visit(piece index, box) for each stretch of each piece, in the track's
    // order, until it returns false.
    template <typename Visit>
    void forEach(const std::vector<arena::TrackPiece>& pieces, Visit&& visit) const {
        for (std::size_t index = 0; index < pieces.size(); ++index) {
            const arena::TrackPiece& piece = pieces[index];
            const double stretches = stretchesOf(piece);
            const double step = piece.length / stretches;
            for (double i = 0; i < stretches; ++i)
                if (!visit(index, box(piece, i * step, std::min(piece.length, (i + 1) * step)))) return;
        }
    }

private:
    double stretchesOf(const arena::TrackPiece& piece) const {
        return std::max(1.0, std::ceil(piece.length / length_));
    }

    // Every point of the stretch lies within half its length of one of its
    // ends, so pixels within reach of it lie in the ends' box widened by both.
    PixelBox box(const arena::TrackPiece& piece, double from, double to) const {
        const Vec2 a = arena::pointAlong(piece, from);
        const Vec2 b = arena::pointAlong(piece, to);
        const double margin = reach_ + (to - from) / 2.0;
        const double scaleX = width_ / arena_.width;
        const double scaleY = height_ / arena_.height;
        const auto clamp = [](double value, int most) {
            return static_cast<int>(std::clamp(value, -1.0, static_cast<double>(most)));
        };
        // A pixel's centre is ((x + 0.5) / scaleX, height - (y + 0.5) / scaleY).
        return {clamp(std::floor((std::min(a.x, b.x) - margin) * scaleX - 0.5), width_),
                clamp(std::ceil((std::max(a.x, b.x) + margin) * scaleX - 0.5), width_ - 1),
                clamp(std::floor((arena_.height - std::max(a.y, b.y) - margin) * scaleY - 0.5), height_),
                clamp(std::ceil((arena_.height - std::min(a.y, b.y) + margin) * scaleY - 0.5), height_ - 1)};
    }

    const arena::Arena& arena_;
    int width_, height_;
    double reach_;   // mm from the centre line that are track
    double length_;  // mm of one stretch at most
};

PixelBox inside(PixelBox box) { return {std::max(box.left, 0), box.right, std::max(box.top, 0), box.bottom}; }

}  // namespace

double tests(const arena::Arena& arena, int width, int height) {
    const arena::Track track(arena.layout);
    const Stretches stretches(arena, width, height);
    double total = stretches.count(track.pieces());
    if (total > kMostTests) return total;  // not worth adding up further
    stretches.forEach(track.pieces(), [&](std::size_t, PixelBox box) {
        total += inside(box).count();
        return true;
    });
    return total;
}

std::vector<std::uint8_t> draw(const arena::Floor& floor, int width, int height,
                               const std::function<bool()>& stopRequested) {
    const arena::Arena& arena = floor.arena();
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> bgr0(pixels * 4);
    const auto put = [&](std::size_t pixel, Colour colour) {
        bgr0[pixel * 4] = colour.blue;
        bgr0[pixel * 4 + 1] = colour.green;
        bgr0[pixel * 4 + 2] = colour.red;
        bgr0[pixel * 4 + 3] = 0;
    };
    for (std::size_t pixel = 0; pixel < pixels; ++pixel) put(pixel, arena.floorColour);

    // As Floor::colourAt: the nearest piece decides, the first of equally near ones.
    const std::vector<arena::TrackPiece>& pieces = floor.track().pieces();
    const double reach = arena.trackWidth / 2.0;
    std::vector<double> nearest(pixels, std::numeric_limits<double>::infinity());
    Stretches(arena, width, height).forEach(pieces, [&](std::size_t index, PixelBox box) {
        if (stopRequested && stopRequested()) return false;
        box = inside(box);
        for (int y = box.top; y <= box.bottom; ++y) {
            for (int x = box.left; x <= box.right; ++x) {
                const Vec2 point{(x + 0.5) * arena.width / width, arena.height - (y + 0.5) * arena.height / height};
                const arena::TrackPosition near = arena::nearestOn(pieces[index], point);
                const std::size_t pixel = static_cast<std::size_t>(y) * width + x;
                if (near.distance > reach || !(near.distance < nearest[pixel])) continue;
                nearest[pixel] = near.distance;
                put(pixel, floor.colourAlong(pieces[index].along + near.along));
            }
        }
        return true;
    });
    return bgr0;
}

}  // namespace floor_picture
