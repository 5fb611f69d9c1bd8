/*
 * Logs each change between standing and moving, bot by bot. update() compares the wheel speeds
 * that follow from a bot's drive byte with the state kept in motions_, and a start stores the
 * driver, its cycle count and the time, from which the later stop works out its figures.
 */
#include "sim/motion_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/arena.h"

// One sensor over the mark's colour is enough.
bool onRedMark(const Bot& bot) {
    for (const Colour& seen : bot.sensors)
        if (seen == arena::kMarkColour) return true;
    return false;
}

void MotionLog::update(const World& world, const std::function<std::optional<ClientId>(std::size_t bot)>& driverOf,
                       const std::function<std::uint64_t(ClientId)>& cyclesOf) {
    for (std::size_t i = 0; i < wire::kBotCount; ++i) {
        const Bot& bot = world.bot(i);
        const WheelSpeeds wheels = wheelSpeeds(bot.driveByte);
        const bool moving = wheels.left != 0.0 || wheels.right != 0.0;
        Motion& motion = motions_[i];
        if (moving == motion.moving) continue;
        motion.moving = moving;
        char text[160];
        if (moving) {
            motion.starter = driverOf(i);
            motion.startCycles = motion.starter ? cyclesOf(*motion.starter) : 0;
            motion.startSeconds = log_.secondsSinceStart();
            std::snprintf(text, sizeof text, "bot %zu moving (drive byte 0x%02X)", i, bot.driveByte);
        } else {
            const std::uint64_t now = motion.starter ? cyclesOf(*motion.starter) : 0;
            // The count can be lower than at the start, for instance 0 once the starter has left.
            // Subtracting the smaller value gives 0 then instead of wrapping round; 620 after a
            // start at 500 gives 120.
            const std::uint64_t cycles = now - std::min(now, motion.startCycles);
            const double seconds = log_.secondsSinceStart() - motion.startSeconds;
            std::snprintf(text, sizeof text, "bot %zu stopped %s (%ld, %ld) after %llu cycles and %.1f s", i,
                          onRedMark(bot) ? "on the red mark at" : "at", std::lround(bot.position.x),
                          std::lround(bot.position.y), static_cast<unsigned long long>(cycles), seconds);
        }
        log_.line(text);
    }
}
