// The simulator's world: how drive bytes move a bot, collisions with walls,
// bots and the ball, kicks, what the light sensors see, and the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "sim/world/arena.h"
#include "sim/world/renderer.h"
#include "sim/world/sensors.h"
#include "sim/world/world.h"

namespace {

const Physics kPhysics;  // the default scenario's

Colour floorColour(Vec2 point) {
    static const arena::Floor floor{arena::Arena{}};
    return floor.colourAt(point);
}

void run(World& world, std::size_t bot, std::uint8_t driveByte, int steps) {
    world.setDriveByte(bot, driveByte);
    for (int i = 0; i < steps; ++i) world.step();
}

struct DriveCase {
    std::uint8_t driveByte;
    double forward;  // mm moved along the start heading after 50 steps (0.5 s)
    double turn;     // change of heading, radians, positive to the left
};

// Bot 0 starts at (400, 400) heading east. speedA drives the left wheel,
// speedB the right, the reverse bit turns both backwards: each case of the
// example controller steers towards the side that still sees the track.
TEST(WorldTest, DriveBytesSetTheWheels) {
    const double quarterSecond = 0.5 * kPhysics.speedUnit;  // mm one wheel at speed 1 covers in 0.5 s
    const double pivot = quarterSecond / kPhysics.wheelSeparation;
    const DriveCase cases[] = {
        {0x00, 0.0, 0.0},
        {0x09, quarterSecond, 0.0},      // both ahead: straight on
        {0x12, 2 * quarterSecond, 0.0},  // speed 2: twice as far
        {0x49, -quarterSecond, 0.0},     // reverse: straight back
        {0x08, std::nan(""), -pivot},    // left wheel only: turns right
        {0x48, std::nan(""), pivot},     // left wheel back: turns left
        {0x01, std::nan(""), pivot},     // right wheel only: turns left
        {0x80, 0.0, 0.0},                // the kick bit alone does not drive
    };
    for (const DriveCase& c : cases) {
        World world;
        run(world, 0, c.driveByte, 50);
        const Bot& bot = world.bot(0);
        SCOPED_TRACE(testing::Message() << "drive byte 0x" << std::hex << int(c.driveByte));
        EXPECT_NEAR(bot.heading, c.turn, 1e-9);
        if (!std::isnan(c.forward)) {
            EXPECT_NEAR(bot.position.x, 400.0 + c.forward, 1e-6);
            EXPECT_NEAR(bot.position.y, 400.0, 1e-6);
        }
    }
}

TEST(WorldTest, TurningAboutTheRightWheelKeepsThatWheelInPlace) {
    World world;
    const Vec2 rightWheel{400.0, 400.0 - kPhysics.wheelSeparation / 2};
    for (std::uint8_t driveByte : {0x08, 0x48}) {
        World turning;
        run(turning, 0, driveByte, 80);
        const Bot& bot = turning.bot(0);
        const Vec2 wheel = bot.position - (kPhysics.wheelSeparation / 2) * leftOf(direction(bot.heading));
        EXPECT_NEAR(wheel.x, rightWheel.x, 0.5);
        EXPECT_NEAR(wheel.y, rightWheel.y, 0.5);
    }
}

TEST(WorldTest, WallsAndOtherBotsStopABot) {
    World world;
    run(world, 0, 0x49, 500);  // backs into the west wall
    EXPECT_DOUBLE_EQ(world.bot(0).position.x, kPhysics.botRadius);

    // Bot 1 waits at (300, 1850) facing south; bot 2 at (550, 1850) too.
    World crowded;
    // Bot 1 turns from south to east (right wheel only: to the left), then
    // drives into bot 2 beside it.
    run(crowded, 1, 0x01, 126);
    run(crowded, 1, 0x12, 200);
    const double apart = length(crowded.bot(2).position - crowded.bot(1).position);
    EXPECT_GE(apart, 2 * kPhysics.botRadius - 1e-6);
    EXPECT_GT(crowded.bot(2).position.x, 550.0);  // pushed along
}

TEST(WorldTest, BotsPushAndKickTheBall) {
    // Bot 4 waits at (1050, 1850) facing south; the ball lies at (1000, 1000).
    World pushing;
    run(pushing, 4, 0x12, 300);                    // 400 mm/s south for 3 s: 1200 mm
    EXPECT_LT(pushing.ball().position.y, 1000.0);  // carried along ahead of the bot
    EXPECT_GE(length(pushing.ball().position - pushing.bot(4).position),
              kPhysics.botRadius + kPhysics.ballRadius - 1e-6);

    World kicking;
    run(kicking, 4, 0x12, 175);  // close to the ball
    run(kicking, 4, 0x80, 1);
    EXPECT_NEAR(length(kicking.ball().velocity),
                kPhysics.kickSpeed - physics::kBallDeceleration * physics::kStepSeconds, 1.0);
    EXPECT_LT(kicking.ball().velocity.y, -2000.0);  // along the bot's heading: south
    const double kickedFrom = kicking.ball().position.y;
    run(kicking, 4, 0x00, 20);
    EXPECT_LT(kicking.ball().position.y, kickedFrom - 400.0);  // 0.2 s later

    World tooFar;
    run(tooFar, 4, 0x80, 10);  // kicks at nothing
    EXPECT_EQ(tooFar.ball().velocity.x, 0.0);
    EXPECT_EQ(tooFar.ball().velocity.y, 0.0);
}

TEST(ArenaTest, FloorHasGreenOnlyOnTheTrackAndRedOnlyAtItsEnd) {
    EXPECT_EQ(floorColour({400, 400}), arena::kTrackColour);
    EXPECT_EQ(floorColour({400, 400 + arena::kTrackWidth}), arena::kFloorColour);
    EXPECT_EQ(floorColour({2780, 1600}), arena::kMarkColour);
    EXPECT_EQ(floorColour({2600, 1600}), arena::kTrackColour);
    EXPECT_EQ(floorColour({2100, 1000}), arena::kTrackColour);  // between the bends
    EXPECT_EQ(floorColour({1500, 1500}), arena::kFloorColour);
    // Every 10 mm of the floor: each colour is one of the three; red only in
    // the last stretch of the track.
    for (double x = 5; x < arena::kWidth; x += 10) {
        for (double y = 5; y < arena::kHeight; y += 10) {
            const Colour seen = floorColour({x, y});
            ASSERT_TRUE(seen == arena::kFloorColour || seen == arena::kTrackColour || seen == arena::kMarkColour);
            if (seen == arena::kMarkColour) {
                ASSERT_GT(x, 2600.0);
            }
        }
    }
    EXPECT_EQ(arena::kFloorColour.green, 0);
    EXPECT_EQ(arena::kTrackColour.blue, 0);  // the example's stop test reads sensor 1's blue
}

// East from (500, 1000): 600 mm of track, a 200 mm gap, 600 mm of track
// whose last 150 mm are the mark. The track's ends are round: on the centre
// line the floor shows from half the track's width (55 mm) past the first
// piece's end to as far before the next one's start.
TEST(ArenaTest, AGapShowsTheFloorAndTheTrackGoesOnToItsMarkAfterIt) {
    arena::Arena withGap;
    withGap.layout = {{500.0, 1000.0}, 0.0, {{600.0, 0.0}, {200.0, 0.0, true}, {600.0, 0.0}}};
    const arena::Floor floor(withGap);
    EXPECT_EQ(floor.track().length(), 1400.0);
    const struct {
        double x;
        Colour expected;
    } along[] = {{550, arena::kTrackColour},  {1150, arena::kTrackColour}, {1160, arena::kFloorColour},
                 {1200, arena::kFloorColour}, {1240, arena::kFloorColour}, {1250, arena::kTrackColour},
                 {1740, arena::kTrackColour}, {1760, arena::kMarkColour},  {1890, arena::kMarkColour}};
    for (const auto& point : along) EXPECT_EQ(floor.colourAt({point.x, 1000.0}), point.expected) << "at x " << point.x;
}

TEST(ArenaTest, SensorsSitAtTheFrontLeftRightAndMiddle) {
    const Vec2 left = sensors::sensorPoint({1000, 1000}, 0.0, 0);
    const Vec2 right = sensors::sensorPoint({1000, 1000}, 0.0, 1);
    const Vec2 middle = sensors::sensorPoint({1000, 1000}, 0.0, 2);
    EXPECT_GT(left.y, 1000.0);
    EXPECT_LT(right.y, 1000.0);
    EXPECT_DOUBLE_EQ(middle.y, 1000.0);
    for (const Vec2& point : {left, right, middle}) {
        EXPECT_GT(point.x, 1000.0);
        EXPECT_LT(length(point - Vec2{1000, 1000}), kPhysics.botRadius);
    }
    World world;  // bot 0 starts with all three sensors on the track
    for (const Colour& seen : world.bot(0).sensors) EXPECT_EQ(seen, arena::kTrackColour);
}

TEST(RendererTest, DrawsFloorBotsAndBallWhereTheyAre) {
    World world;
    Renderer renderer(world.floor(), 300, 200);  // 10 mm per pixel
    const Picture& picture = renderer.render(world);
    ASSERT_EQ(picture.bgr0.size(), 300u * 200u * 4u);
    EXPECT_EQ(picture.at(100, 100), (Colour{255, 140, 0}));  // the ball at (1000, 1000)
    EXPECT_EQ(picture.at(0, 0), arena::kFloorColour);        // north-west corner
    EXPECT_EQ(picture.at(200, 160), arena::kFloorColour);
    EXPECT_EQ(picture.at(33, 160), (Colour{255, 200, 0}));  // bot 0 around (400, 400)
    EXPECT_EQ(picture.at(100, 160), arena::kTrackColour);   // the track at (1005, 395)
    EXPECT_EQ(picture.at(278, 40), arena::kMarkColour);     // the red mark at (2785, 1595)
    for (std::size_t i = 3; i < picture.bgr0.size(); i += 4) ASSERT_EQ(picture.bgr0[i], 0);
}

// What each step's sensors report, bot by bot, while bot 0 drives along the track and off it.
std::vector<std::array<Colour, wire::kSensorCount>> reportedWhileDriving(World& world, int steps) {
    std::vector<std::array<Colour, wire::kSensorCount>> reported;
    world.setDriveByte(0, 0x3F);
    for (int i = 0; i < steps; ++i) {
        world.step();
        for (const Bot& bot : world.bots()) reported.push_back(bot.reported);
    }
    return reported;
}

Scenario noisy(int most, std::uint64_t seed) {
    Scenario scenario;
    scenario.noise = {most, seed};
    return scenario;
}

TEST(SensorNoise, EachChannelStaysWithinItsBoundAndSomeAreOff) {
    struct Case {
        int most;
    };
    for (const Case& c : {Case{0}, Case{1}, Case{20}, Case{127}}) {
        SCOPED_TRACE(c.most);
        World world(noisy(c.most, 5));
        world.setDriveByte(0, 0x3F);
        int off = 0;
        for (int step = 0; step < 100; ++step) {
            world.step();
            for (const Bot& bot : world.bots()) {
                for (std::size_t s = 0; s < wire::kSensorCount; ++s) {
                    const Colour floor = bot.sensors[s];
                    const Colour told = bot.reported[s];
                    for (auto [truth, reported] : {std::pair{floor.red, told.red}, std::pair{floor.green, told.green},
                                                   std::pair{floor.blue, told.blue}}) {
                        ASSERT_LE(std::abs(int{reported} - int{truth}), c.most);
                        off += reported != truth;
                    }
                }
            }
        }
        if (c.most == 0) EXPECT_EQ(off, 0);
        else EXPECT_GT(off, 0) << "no channel was off";
    }
}

TEST(SensorNoise, TheSameSeedGivesTheSameNoiseAlsoAfterARestartAndAnotherSeedOther) {
    World first(noisy(20, 9));
    World second(noisy(20, 9));
    World other(noisy(20, 10));
    const auto seen = reportedWhileDriving(first, 100);
    EXPECT_EQ(reportedWhileDriving(second, 100), seen);
    EXPECT_NE(reportedWhileDriving(other, 100), seen);
    first.restart();
    EXPECT_EQ(reportedWhileDriving(first, 100), seen);
}

}  // namespace
