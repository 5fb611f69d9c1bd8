/*
 * Turns drive bytes into motion, resolves contacts between the discs and with the walls, and reads
 * the floor under the bots. The scenario and the floor are never changed here, so copies of a
 * world can share them. A drive byte stays in force until it is replaced, and each step decodes it
 * anew for moving, kicking and pushing. The order in step matters: each stage works on the
 * positions the one before it left, and the sensors are read last.
 */
#include "sim/world/world.h"

#include <algorithm>
#include <cmath>

#include "protocol/drive_byte.h"
#include "sim/world/sensors.h"

using namespace physics;

// At 50 mm/s per step of speed, 0x49 gives -50 on both wheels and 0x48 gives -50 on the left one
// alone.
WheelSpeeds wheelSpeeds(std::uint8_t driveByte, double speedUnit) {
    const wire::DriveFields drive = wire::decodeDrive(driveByte);
    const double sign = drive.reverse ? -1.0 : 1.0;
    return {sign * drive.speedA * speedUnit, sign * drive.speedB * speedUnit};
}

World::World(const Scenario& scenario)
    : scenario_(std::make_shared<const Scenario>(scenario)),
      floor_(std::make_shared<const arena::Floor>(scenario.arena)) {
    restart();
}

void World::restart() {
    bots_ = {};
    for (std::size_t i = 0; i < wire::kBotCount; ++i) {
        bots_[i].position = scenario_->bots[i].position;
        bots_[i].heading = wrapAngle(scenario_->bots[i].heading);
    }
    ball_ = {scenario_->ball.position, scenario_->ball.velocity};
    steps_ = 0;
    // Set before readSensors, so that a restarted world draws its noise from the seed again.
    noiseState_ = scenario_->noise.seed;
    readSensors();
}

void World::placeBot(std::size_t bot, const arena::Pose& pose) {
    bots_[bot].position = pose.position;
    bots_[bot].heading = wrapAngle(pose.heading);
    readSensors();
}

// Reads no sensors, since they depend on the floor and the bots alone.
void World::placeBall(Vec2 position, Vec2 velocity) {
    ball_.position = position;
    ball_.velocity = velocity;
}

void World::step() {
    moveBots();
    // Comes before moveBall, so that a kicked ball leaves in the same step.
    kick();
    moveBall();
    separateBots();
    pushBall();
    keepInside();
    readSensors();
    ++steps_;
}

void World::moveBots() {
    const Physics& physics = scenario_->physics;
    for (Bot& bot : bots_) {
        const WheelSpeeds wheels = wheelSpeeds(bot.driveByte, physics.speedUnit);
        const double speed = (wheels.left + wheels.right) / 2.0;
        // Wheels at 0 and 100 mm/s, 100 mm apart, turn the bot left at 1 rad/s while its centre
        // moves at 50 mm/s: 0.01 rad and 0.5 mm a step.
        const double turnRate = (wheels.right - wheels.left) / physics.wheelSeparation;
        // Midpoint rule: move along the heading half-way through the turn.
        const double midHeading = bot.heading + turnRate * kStepSeconds / 2.0;
        bot.position = bot.position + (speed * kStepSeconds) * direction(midHeading);
        bot.heading = wrapAngle(bot.heading + turnRate * kStepSeconds);
    }
}

void World::kick() {
    const Physics& physics = scenario_->physics;
    for (const Bot& bot : bots_) {
        if (!wire::decodeDrive(bot.driveByte).kick) continue;
        const Vec2 forward = direction(bot.heading);
        const Vec2 toBall = ball_.position - bot.position;
        const double ahead = dot(toBall, forward);
        // Measured from centre to centre, hence the radii: with 60 and 20 the ball may be up to
        // 120 mm ahead. cross gives the sideways offset.
        const bool inFront = ahead > 0.0 && ahead <= physics.botRadius + physics.ballRadius + kKickReach &&
                             std::abs(cross(forward, toBall)) <= kKickHalfWidth;
        // Replaces the velocity, so of several kicking bots the last in order decides.
        if (inFront) ball_.velocity = physics.kickSpeed * forward;
    }
}

void World::moveBall() {
    const double speed = length(ball_.velocity);
    if (speed == 0.0) return;
    // The ball loses 5 mm/s a step; the max stops a slower one instead of sending it back.
    const double slower = std::max(0.0, speed - kBallDeceleration * kStepSeconds);
    ball_.velocity = (slower / speed) * ball_.velocity;
    ball_.position = ball_.position + kStepSeconds * ball_.velocity;
}

void World::separateBots() {
    const double botRadius = scenario_->physics.botRadius;
    for (std::size_t i = 0; i < bots_.size(); ++i) {
        for (std::size_t j = i + 1; j < bots_.size(); ++j) {
            const Vec2 apart = bots_[j].position - bots_[i].position;
            const double distance = length(apart);
            const double overlap = 2.0 * botRadius - distance;
            if (overlap <= 0.0) continue;
            // Bots on the very same spot have no direction between them, so the x axis serves and
            // nothing is divided by zero.
            const Vec2 normal = distance > 0.0 ? (1.0 / distance) * apart : Vec2{1.0, 0.0};
            bots_[i].position = bots_[i].position - (overlap / 2.0) * normal;
            bots_[j].position = bots_[j].position + (overlap / 2.0) * normal;
        }
    }
}

void World::pushBall() {
    const Physics& physics = scenario_->physics;
    for (const Bot& bot : bots_) {
        const Vec2 apart = ball_.position - bot.position;
        const double distance = length(apart);
        const double overlap = physics.botRadius + physics.ballRadius - distance;
        if (overlap <= 0.0) continue;
        const Vec2 normal = distance > 0.0 ? (1.0 / distance) * apart : direction(bot.heading);
        ball_.position = ball_.position + overlap * normal;
        // The bot carries the ball along at least at its own speed towards it.
        const WheelSpeeds wheels = wheelSpeeds(bot.driveByte, physics.speedUnit);
        const double botSpeed = (wheels.left + wheels.right) / 2.0 * dot(direction(bot.heading), normal);
        const double ballSpeed = dot(ball_.velocity, normal);
        // Only the part along the normal changes. A ball rolling at 50 mm/s into a stopped bot has
        // -50 along it, which becomes 0: it stops there and does not bounce.
        if (ballSpeed < botSpeed) ball_.velocity = ball_.velocity + (botSpeed - ballSpeed) * normal;
    }
}

void World::keepInside() {
    const double botRadius = scenario_->physics.botRadius;
    const double ballRadius = scenario_->physics.ballRadius;
    const arena::Arena& arena = scenario_->arena;
    for (Bot& bot : bots_) {
        // std::clamp needs a low bound no greater than the high one, so the arena must measure at
        // least two bot radii each way.
        bot.position.x = std::clamp(bot.position.x, botRadius, arena.width - botRadius);
        bot.position.y = std::clamp(bot.position.y, botRadius, arena.height - botRadius);
    }
    auto bounce = [ballRadius](double& position, double& velocity, double high) {
        if (position < ballRadius) {
            position = ballRadius;
            // abs points the velocity inwards whichever way it ran: -100 becomes 60.
            velocity = std::abs(velocity) * kWallBounce;
        } else if (position > high - ballRadius) {
            position = high - ballRadius;
            velocity = -std::abs(velocity) * kWallBounce;
        }
    };
    bounce(ball_.position.x, ball_.velocity.x, arena.width);
    bounce(ball_.position.y, ball_.velocity.y, arena.height);
}

void World::readSensors() {
    const int most = scenario_->noise.most;
    for (Bot& bot : bots_) {
        bot.sensors = sensors::read(*floor_, bot.position, bot.heading);
        bot.reported = bot.sensors;
        if (most == 0) continue;
        for (Colour& colour : bot.reported) {
            for (std::uint8_t* channel : {&colour.red, &colour.green, &colour.blue})
                *channel = sensors::withNoise(*channel, most, noiseState_);
        }
    }
}
