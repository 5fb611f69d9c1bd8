// The track index answers as testing every piece does (the nearest piece
// within reach, the first of equally near ones), so the sensors see the same
// floor; a scenario with too many pieces near one place is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numbers>
#include <random>

#include "sim/world/scenario.h"
#include "sim/world/track_index.h"

namespace {

constexpr double kPi = std::numbers::pi;

// The nearest point of the track, testing every piece in the track's order.
arena::TrackPosition everyPiece(const arena::Track& track, Vec2 point) {
    arena::TrackPosition best{std::numeric_limits<double>::infinity(), 0.0};
    for (const arena::TrackPiece& piece : track.pieces()) {
        const arena::TrackPosition near = arena::nearestOn(piece, point);
        if (near.distance < best.distance) best = {near.distance, piece.along + near.along};
    }
    return best;
}

struct IndexCase {
    const char* name;
    arena::TrackLayout layout;
    double trackWidth;
};
void PrintTo(const IndexCase& c, std::ostream* out) { *out << c.name; }

std::vector<arena::Segment> repeated(std::size_t count, arena::Segment first, arena::Segment second) {
    std::vector<arena::Segment> segments;
    for (std::size_t i = 0; i < count; ++i) segments.push_back(i % 2 ? second : first);
    return segments;
}

class TrackIndexLookUp : public ::testing::TestWithParam<IndexCase> {};

// Points everywhere around the track, and just within and just beyond reach
// of each piece, where a piece left out of a cell would show.
TEST_P(TrackIndexLookUp, FindsWhatTestingEveryPieceFinds) {
    const IndexCase& c = GetParam();
    const arena::Track track(c.layout);
    const double reach = c.trackWidth / 2.0;
    const arena::TrackIndex index(track, reach);

    // About four million plain look-ups in all, however many pieces.
    const std::size_t pieces = std::max<std::size_t>(track.pieces().size(), 1);
    const std::size_t perPiece = std::clamp<std::size_t>(4000 / pieces, 2, 40);
    const std::size_t anywhere = std::min<std::size_t>(4000000 / pieces, 20000);

    std::vector<Vec2> points;
    std::mt19937 random(7);
    for (const arena::TrackPiece& piece : track.pieces()) {
        std::uniform_real_distribution<double> along(0.0, piece.length);
        for (std::size_t i = 0; i < perPiece; ++i) {
            const double at = along(random);
            const Vec2 onLine = arena::pointAlong(piece, at);
            const Vec2 side = leftOf(direction(piece.heading + piece.turn * at / piece.length));
            for (double offset : {0.0, reach * 0.999, -reach * 0.999, reach * 1.001, -reach * 1.001, reach * 3.0})
                points.push_back(onLine + offset * side);
        }
    }
    std::uniform_real_distribution<double> x(-1000.0, 4000.0), y(-1000.0, 3000.0);
    for (std::size_t i = 0; i < anywhere; ++i) points.push_back({x(random), y(random)});

    int differing = 0;
    for (const Vec2 point : points) {
        const arena::TrackPosition expected = everyPiece(track, point);
        const arena::TrackPosition found = index.locate(point);
        const bool same = expected.distance <= reach
                              ? found.distance == expected.distance && found.along == expected.along
                              : found.distance > reach;
        if (!same && differing++ < 5)
            ADD_FAILURE() << "at (" << point.x << ", " << point.y << "): " << found.distance << " mm, " << found.along
                          << " along; testing every piece: " << expected.distance << " mm, " << expected.along
                          << " along";
    }
    EXPECT_EQ(differing, 0) << "of " << points.size() << " points";
}

INSTANTIATE_TEST_SUITE_P(
    Arenas, TrackIndexLookUp,
    ::testing::Values(
        IndexCase{"defaultTrack", arena::defaultLayout(), arena::kTrackWidth},
        IndexCase{"noTrack", {{250.0, 400.0}, 0.0, {}}, arena::kTrackWidth},
        IndexCase{"thousandShortBendsFarBeyondTheArena",
                  {{1500.0, 1000.0}, 0.0, repeated(1000, {100.0, 0.4}, {100.0, -0.4})},
                  110.0},
        IndexCase{"crossingBends", {{1500.0, 1000.0}, 0.3, repeated(40, {225.0, 1.5}, {225.0, -1.5})}, 110.0},
        // Many pieces over the same place: more than a cell may list.
        IndexCase{"circlesOverOnePlace",
                  {{1500.0, 600.0}, 0.0, repeated(60, {2 * kPi * 400.0, 2 * kPi}, {2 * kPi * 300.0, 2 * kPi})},
                  110.0},
        IndexCase{"tinyPiecesOfAWideTrack", {{600.0, 600.0}, 0.2, repeated(300, {3.0, 0.01}, {4.0, 0.0})}, 400.0},
        IndexCase{"narrowTrackOfHugeCircles",
                  {{1500.0, 1000.0}, 0.0, repeated(4, {2 * kPi * 90000.0, 2 * kPi}, {500.0, 0.0})},
                  0.5},
        IndexCase{"straightsInEveryDirection", {{1500.0, 1000.0}, 0.0, repeated(24, {700.0, 0.0}, {0.01, 2.4})}, 60.0},
        IndexCase{"bendsWithGaps", {{400.0, 400.0}, 0.0, repeated(30, {200.0, 0.5}, {60.0, 0.0, true})}, 110.0}),
    [](const auto& info) { return info.param.name; });

std::string segmentsJson(std::size_t count, const std::string& segment) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += std::string(i ? ", " : "") + segment;
    return text;
}

TEST(TrackIndexLimit, AScenarioWithTooManyPiecesNearOnePlaceIsRefusedNamingTheFieldAndTheLimit) {
    const std::string circles =
        segmentsJson(arena::TrackIndex::kMostPiecesNearOnePlace + 1, R"({"arc": {"radius": 300, "degrees": 360}})");
    try {
        parseScenario(R"({"track": {"start": {"x": 1500, "y": 500}, "segments": [)" + circles + "]}}");
        FAIL() << "accepted";
    } catch (const ScenarioError& error) {
        const std::string why = error.what();
        EXPECT_EQ(why.rfind("track.segments: ", 0), 0u) << why;
        EXPECT_NE(why.find("more than " + std::to_string(arena::TrackIndex::kMostPiecesNearOnePlace)),
                  std::string::npos)
            << why;
    }
}

// A long track of many pieces is no reason to refuse: what counts is how
// many pass near one place.
TEST(TrackIndexLimit, AThousandPieceTrackThatDoesNotCrowdIsAccepted) {
    const std::string bends =
        segmentsJson(500, R"({"arc": {"radius": 250, "degrees": 23}}, {"arc": {"radius": 250, "degrees": -23}})");
    const Scenario scenario =
        parseScenario(R"({"track": {"start": {"x": 1500, "y": 1000}, "segments": [)" + bends + "]}}");
    ASSERT_EQ(scenario.arena.layout.segments.size(), 1000u);
    const arena::TrackIndex index(arena::Track(scenario.arena.layout), scenario.arena.trackWidth / 2.0);
    EXPECT_LE(index.mostPiecesNearOnePlace(), 8u)
        << "pieces a sensor tests at most on a track that does not cross itself";
}

}  // namespace
