#include "sim/motion_log.h"

#include <cmath>
#include <cstdio>

#include "sim/arena.h"

bool onRedMark(const Bot& bot) {
    for (const Colour& seen : bot.sensors)
        if (seen == arena::kMarkColour) return true;
    return false;
}

void MotionLog::update(const World& world, const std::function<std::uint64_t(std::size_t bot)>& cyclesOf) {
    for (std::size_t i = 0; i < wire::kBotCount; ++i) {
        const Bot& bot = world.bot(i);
        const WheelSpeeds wheels = wheelSpeeds(bot.driveByte);
        const bool moving = wheels.left != 0.0 || wheels.right != 0.0;
        Motion& motion = motions_[i];
        if (moving == motion.moving) continue;
        motion.moving = moving;
        char text[160];
        if (moving) {
            motion.startCycles = cyclesOf(i);
            motion.startSeconds = log_.secondsSinceStart();
            std::snprintf(text, sizeof text, "bot %zu moving (drive byte 0x%02X)", i, bot.driveByte);
        } else {
            const std::uint64_t cycles = cyclesOf(i) - std::min(cyclesOf(i), motion.startCycles);
            const double seconds = log_.secondsSinceStart() - motion.startSeconds;
            std::snprintf(text, sizeof text, "bot %zu stopped %s (%ld, %ld) after %llu cycles and %.1f s", i,
                          onRedMark(bot) ? "on the red mark at" : "at", std::lround(bot.position.x),
                          std::lround(bot.position.y), static_cast<unsigned long long>(cycles), seconds);
        }
        log_.line(text);
    }
}
