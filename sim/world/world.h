// The physics of the arena: eight differential-drive bots and a ball, all
// discs, advanced in fixed steps.
//
// A DriveByte sets a bot's two wheels: speedA drives the left wheel, speedB
// the right wheel, each at the scenario's speed unit (mm/s) per step of speed; the reverse bit
// turns both wheels backwards. So 0x09 drives straight ahead, 0x08 turns
// right about the right wheel, 0x48 turns left about the right wheel (the
// left wheel backs up) and 0x49 backs straight up. The kick bit kicks the
// ball when it lies just in front of the bot.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "protocol/wire.h"
#include "sim/world/colour.h"
#include "sim/world/geometry.h"
#include "sim/world/scenario.h"

namespace physics {

// The rest of the physics is the scenario's (Physics).
constexpr double kStepSeconds = 0.01;        // one fixed step of world time
constexpr double kBallDeceleration = 500.0;  // mm/s² of rolling friction
constexpr double kWallBounce = 0.6;          // share of the ball's speed kept at a wall
constexpr double kKickReach = 40.0;          // mm between bot and ball within which a kick lands
constexpr double kKickHalfWidth = 60.0;      // mm to either side of the heading

}  // namespace physics

struct Bot {
    Vec2 position;
    double heading = 0.0;  // radians, counter-clockwise from the x axis, in (-pi, pi]
    std::uint8_t driveByte = 0;
    std::array<Colour, wire::kSensorCount> sensors{};   // the floor's colour under each sensor
    std::array<Colour, wire::kSensorCount> reported{};  // what the replies say: with the scenario's noise
};

struct Ball {
    Vec2 position;
    Vec2 velocity;  // mm/s
};

class World {
public:
    // Everything at its start position in the scenario, all bots stopped.
    explicit World(const Scenario& scenario = Scenario());

    // Everything back at its start, all bots stopped; the floor, built once, stays.
    void restart();

    void setDriveByte(std::size_t bot, std::uint8_t driveByte) { bots_[bot].driveByte = driveByte; }
    void step();
    // Puts a bot or the ball where a test or a teacher wants it; the sensors
    // see the floor there at once.
    void placeBot(std::size_t bot, const arena::Pose& pose);
    void placeBall(Vec2 position, Vec2 velocity);

    const Bot& bot(std::size_t index) const { return bots_[index]; }
    const std::array<Bot, wire::kBotCount>& bots() const { return bots_; }
    const Ball& ball() const { return ball_; }
    std::uint64_t steps() const { return steps_; }
    const Scenario& scenario() const { return *scenario_; }
    const arena::Floor& floor() const { return *floor_; }

private:
    void moveBots();
    void moveBall();
    void kick();
    void separateBots();
    void pushBall();
    void keepInside();
    void readSensors();

    // Shared by the copies of a world (the viewer takes one each step).
    std::shared_ptr<const Scenario> scenario_;
    std::shared_ptr<const arena::Floor> floor_;
    std::array<Bot, wire::kBotCount> bots_{};
    Ball ball_{};
    std::uint64_t steps_ = 0;
    std::uint64_t noiseState_ = 0;  // the sensors' noise, drawn from the scenario's seed
};

// Wheel speeds in mm/s that a DriveByte asks for, at speedUnit mm/s per step.
struct WheelSpeeds {
    double left;
    double right;
};
WheelSpeeds wheelSpeeds(std::uint8_t driveByte, double speedUnit);
