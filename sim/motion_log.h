// Tells when a bot starts and stops moving, and where it stopped: on the red
// mark or elsewhere, after how many cycles of the client driving it and how
// many seconds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "sim/event_log.h"
#include "sim/world.h"

class MotionLog {
public:
    explicit MotionLog(EventLog& log) : log_(log) {}
    // Call whenever drive bytes may have changed. cyclesOf(bot) gives the
    // cycle count of the client that drives the bot (0 for none).
    void update(const World& world, const std::function<std::uint64_t(std::size_t bot)>& cyclesOf);

private:
    struct Motion {
        bool moving = false;
        std::uint64_t startCycles = 0;
        double startSeconds = 0.0;
    };
    EventLog& log_;
    std::array<Motion, wire::kBotCount> motions_{};
};

bool onRedMark(const Bot& bot);
