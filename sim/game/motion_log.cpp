/*
 * Writes a log line when a bot's drive byte goes from turning no wheel to turning one, or back.
 * Motion is judged by the drive byte and not by position, and the state kept per bot makes
 * repeated calls silent.
 */
#include "sim/game/motion_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/world/arena.h"

bool onMark(const World& world, const Bot& bot) {
    for (const Colour& seen : bot.sensors)
        if (seen == world.scenario().arena.markColour) return true;
    return false;
}

// Either wheel is enough, so a bot turning on the spot counts as moving.
bool asksToMove(std::uint8_t driveByte) {
    const WheelSpeeds wheels = wheelSpeeds(driveByte, 1.0);
    return wheels.left != 0.0 || wheels.right != 0.0;
}

namespace {

const char* stopPlace(const World& world, const Bot& bot) {
    // The mark is called red only while the scenario keeps the arena's own mark colour.
    if (!onMark(world, bot)) return "at";
    return world.scenario().arena.markColour == arena::kMarkColour ? "on the red mark at" : "on the mark at";
}

}  // namespace

void MotionLog::update(const World& world, const std::function<std::optional<ClientId>(std::size_t bot)>& driverOf,
                       const std::function<std::uint64_t(ClientId)>& cyclesOf) {
    for (std::size_t i = 0; i < wire::kBotCount; ++i) {
        const Bot& bot = world.bot(i);
        const bool moving = asksToMove(bot.driveByte);
        Motion& motion = motions_[i];
        if (moving == motion.moving) continue;
        motion.moving = moving;
        char text[160];
        if (moving) {
            // The starter is kept because by the time of the stop driverOf may name another client
            // or none.
            motion.starter = driverOf(i);
            motion.startCycles = motion.starter ? cyclesOf(*motion.starter) : 0;
            motion.startSeconds = log_.secondsSinceStart();
            std::snprintf(text, sizeof text, "bot %zu moving (drive byte 0x%02X)", i, bot.driveByte);
        } else {
            const std::uint64_t now = motion.starter ? cyclesOf(*motion.starter) : 0;
            // The min keeps the unsigned difference from wrapping: 40 at the start and 100 now
            // give 60, while a count now below 40 gives 0.
            const std::uint64_t cycles = now - std::min(now, motion.startCycles);
            const double seconds = log_.secondsSinceStart() - motion.startSeconds;
            std::snprintf(text, sizeof text, "bot %zu stopped %s (%ld, %ld) after %llu cycles and %.1f s", i,
                          stopPlace(world, bot), std::lround(bot.position.x), std::lround(bot.position.y),
                          static_cast<unsigned long long>(cycles), seconds);
        }
        log_.line(text);
    }
}
