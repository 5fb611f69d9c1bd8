// Tells when a bot starts and stops moving, and where it stopped: on the red
// mark or elsewhere, after how many cycles of the client driving it and how
// many seconds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/game/event_log.h"
#include "sim/game/sessions.h"
#include "sim/world/world.h"

class MotionLog {
public:
    explicit MotionLog(EventLog& log) : log_(log) {}
    // Call whenever drive bytes may have changed, also while a leaving
    // client is still known. driverOf(bot) gives the client that drives the
    // bot, cyclesOf(client) its cycle count. A stop counts the cycles of the
    // client that started the bot, even when it stopped because that client
    // released the bot or left.
    void update(const World& world, const std::function<std::optional<ClientId>(std::size_t bot)>& driverOf,
                const std::function<std::uint64_t(ClientId)>& cyclesOf);

private:
    struct Motion {
        bool moving = false;
        std::optional<ClientId> starter;
        std::uint64_t startCycles = 0;
        double startSeconds = 0.0;
    };
    EventLog& log_;
    std::array<Motion, wire::kBotCount> motions_{};
};

// Whether a sensor of the bot sees the colour of the world's mark.
bool onMark(const World& world, const Bot& bot);
// Whether a drive byte turns a wheel.
bool asksToMove(std::uint8_t driveByte);
