// The floor picture drawn piece by piece is, pixel for pixel, the floor a
// sensor sees at each pixel's centre; a scenario whose floor would take too
// long to draw is refused, naming the field and the limit.
#include <gtest/gtest.h>

#include <numbers>

#include "sim/world/floor_picture.h"
#include "sim/world/renderer.h"
#include "sim/world/scenario.h"

namespace {

// Checks two ways of colouring the same arena against each other: the picture that
// floor_picture::draw makes and the colour that Floor::colourAt gives for a single point. The
// parameterised test builds one Floor per case and feeds it to both, so a difference can only come
// from the drawing or the lookup, not from the arena. The limit tests draw nothing: one sends JSON
// through parseScenario and reads the error, the other compares floor_picture::tests for the
// default scenario with kMostTests.
constexpr double kQuarter = std::numbers::pi / 2.0;

// Replaces only the layout; width, height, mark and track width keep the defaults of arena::Arena.
// In the segments the first number is a length along the track and the second the angle turned in
// radians, so a bend of radius 300 through a quarter turn is {300.0 * kQuarter, kQuarter}.
arena::Arena withTrack(Vec2 start, double heading, std::vector<arena::Segment> segments) {
    arena::Arena arena;
    arena.layout = {start, heading, std::move(segments)};
    return arena;
}

// Many tight bends that cross one another, so that pieces compete for pixels.
arena::Arena zigzag() {
    std::vector<arena::Segment> segments;
    // The radius is 150, and the length stays positive when the bend turns the other way. Two
    // bends of 1.5 and one of -1.5 leave 1.5 radians per three pieces, 21 over all 40, so the
    // track winds round more than three times.
    for (int i = 0; i < 40; ++i) segments.push_back({150.0 * 1.5, (i % 3 == 2 ? -1.5 : 1.5)});
    return withTrack({1500.0, 1000.0}, 0.3, segments);
}

struct FloorCase {
    const char* name;
    arena::Arena arena;
    int width, height;
};

arena::Arena wideWithLongMark() {
    arena::Arena arena = withTrack({100.0, 100.0}, 0.5, {{800.0, 0.0}, {300.0 * kQuarter, kQuarter}, {600.0, 0.0}});
    arena.trackWidth = 400.0;
    // The last two pieces measure 600 and about 471, together 1071, so a mark of 1200 reaches
    // about 129 back into the first piece.
    arena.markLength = 1200.0;  // over all three pieces
    return arena;
}

class FloorPicture : public ::testing::TestWithParam<FloorCase> {};

TEST_P(FloorPicture, EqualsTheFloorAtEachPixelsCentre) {
    const FloorCase& c = GetParam();
    const arena::Floor floor(c.arena);
    const std::vector<std::uint8_t> drawn = floor_picture::draw(floor, c.width, c.height);
    // An assertion, because the loops below index into drawn and would read past the end of a
    // shorter picture.
    ASSERT_EQ(drawn.size(), static_cast<std::size_t>(c.width) * c.height * 4);
    int differing = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // Half a pixel is added to reach the centre, and y is turned over because row 0 is the
            // top of the picture while the arena's y grows upwards.
            const Vec2 centre{(x + 0.5) * c.arena.width / c.width,
                              c.arena.height - (y + 0.5) * c.arena.height / c.height};
            const Colour expected = floor.colourAt(centre);
            // Rows follow one another without padding, four bytes a pixel: at a width of 97, pixel
            // (2, 1) starts at byte (97 + 2) * 4 = 396.
            const std::uint8_t* pixel = &drawn[(static_cast<std::size_t>(y) * c.width + x) * 4];
            const bool same =
                pixel[0] == expected.blue && pixel[1] == expected.green && pixel[2] == expected.red && pixel[3] == 0;
            // The count goes up for each differing pixel, but only the first five are reported one
            // by one, so a wholly wrong picture does not flood the output.
            if (!same && differing++ < 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(differing, 0) << "pixels unlike the floor at their centres";
}

INSTANTIATE_TEST_SUITE_P(
    Arenas, FloorPicture,
    ::testing::Values(
        FloorCase{"defaultTrack", arena::Arena(), 360, 240}, FloorCase{"defaultTrackOddSize", arena::Arena(), 97, 61},
        FloorCase{"crossingBends", zigzag(), 300, 200},
        FloorCase{"fullCircles",
                  withTrack({1500.0, 500.0}, 0.0,
                            {{2.0 * std::numbers::pi * 400.0, 2.0 * std::numbers::pi},
                             {2.0 * std::numbers::pi * 300.0, -2.0 * std::numbers::pi}}),
                  120, 80},
        FloorCase{"diagonalBeyondTheArena", withTrack({-500.0, -300.0}, 0.6, {{5000.0, 0.0}}), 200, 150},
        FloorCase{"wideWithMarkOverSeveralPieces", wideWithLongMark(), 240, 160},
        FloorCase{"gapsAndAMarkAfterThem",
                  withTrack({300.0, 300.0}, 0.2,
                            {{700.0, 0.0}, {150.0, 0.0, true}, {400.0, 1.0}, {90.0, 0.0, true}, {300.0, 0.0}}),
                  180, 120},
        FloorCase{"noTrack", withTrack({250.0, 400.0}, 0.0, {}), 64, 48}),
    [](const auto& info) { return info.param.name; });

TEST(FloorPictureLimit, AScenarioTooCostlyToDrawIsRefusedNamingTheFieldAndTheLimit) {
    std::string segments;
    for (std::size_t i = 0; i < 1000; ++i)
        segments += std::string(i ? ", " : "") + R"({"arc": {"radius": 40000, "degrees": 360}})";
    const std::string text =
        R"({"arena": {"width": 100000, "height": 100000}, "track": {"start": {"x": 50000, "y": 10000},
        "width": 2000, "segments": [)" +
        segments + R"(]}, "video": {"width": 1920, "height": 1080}})";
    try {
        parseScenario(text);
        FAIL() << "accepted";
    } catch (const ScenarioError& error) {
        const std::string why = error.what();
        EXPECT_EQ(why.rfind("track.segments: ", 0), 0u) << why;
        // The limit goes through a stream with default formatting, so the search succeeds only if
        // the message writes the number the same way.
        std::ostringstream limit;
        limit << "at most " << floor_picture::kMostTests;
        EXPECT_NE(why.find(limit.str()), std::string::npos) << why;
    }
}

TEST(FloorPictureLimit, TheDefaultScenarioIsWellWithinIt) {
    const Scenario scenario;
    EXPECT_LT(floor_picture::tests(scenario.arena, scenario.video.width, scenario.video.height),
              floor_picture::kMostTests / 100);
}

}  // namespace
