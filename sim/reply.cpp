/*
 * Writes the fixed part of a reply from the world's present state: length, status, type, a record
 * for each bot and the ball. The payload is left to the caller, who passes its length.
 */
#include "sim/reply.h"

#include <cmath>

#include "link/wire.h"

void writeReplyHeader(std::uint8_t* reply, const World& world, std::uint8_t status, std::uint8_t type,
                      std::size_t payloadLength) {
    // The length field has 16 bits, so the fixed size and the payload together must not exceed
    // 65535.
    wire::storeU16(reply, static_cast<std::uint16_t>(wire::kReplyFixedSize + payloadLength));
    reply[wire::kReplyStatusOffset] = status;
    reply[wire::kReplyTypeOffset] = type;
    for (std::size_t i = 0; i < wire::kBotCount; ++i) {
        const Bot& bot = world.bot(i);
        std::uint8_t* record = reply + wire::botRecordOffset(i);
        // Rounded to the nearest whole number, not cut: 1234.5 goes out as 1235.
        wire::storeI32(record + offsetof(wire::BotRecord, x), static_cast<std::int32_t>(std::lround(bot.position.x)));
        wire::storeI32(record + offsetof(wire::BotRecord, y), static_cast<std::int32_t>(std::lround(bot.position.y)));
        wire::storeF32(record + offsetof(wire::BotRecord, angle), static_cast<float>(bot.heading));
        std::uint8_t* sensors = record + offsetof(wire::BotRecord, sensors);
        for (std::size_t s = 0; s < wire::kSensorCount; ++s) {
            sensors[3 * s] = bot.sensors[s].red;
            sensors[3 * s + 1] = bot.sensors[s].green;
            sensors[3 * s + 2] = bot.sensors[s].blue;
        }
        // Cleared each time, as the caller's buffer may still hold bytes of an earlier reply.
        std::fill_n(record + offsetof(wire::BotRecord, reserved), sizeof(wire::BotRecord::reserved), 0);
    }
    wire::storeI32(reply + wire::kReplyBallXOffset, static_cast<std::int32_t>(std::lround(world.ball().position.x)));
    wire::storeI32(reply + wire::kReplyBallYOffset, static_cast<std::int32_t>(std::lround(world.ball().position.y)));
}
