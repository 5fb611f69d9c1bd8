/*
 * Rounds the world's doubles into a wire::ReplyHeader, which the wire function of the same name
 * then turns into bytes.
 */
#include "sim/game/reply.h"

#include <cmath>

#include "protocol/packets.h"

void writeReplyHeader(std::uint8_t* reply, const World& world, std::uint8_t status, std::uint8_t type,
                      std::size_t payloadLength) {
    wire::ReplyHeader header;
    // The fixed part counts too, so an empty payload gives kReplyFixedSize; the sum must stay
    // within 65535, as the cast keeps 16 bits.
    header.length = static_cast<std::uint16_t>(wire::kReplyFixedSize + payloadLength);
    header.status = status;
    header.type = type;
    for (std::size_t i = 0; i < wire::kBotCount; ++i) {
        const Bot& bot = world.bot(i);
        wire::BotRecord& record = header.bots[i];
        // lround takes halves away from zero, so 12.5 gives 13 and -12.5 gives -13.
        record.x = static_cast<std::int32_t>(std::lround(bot.position.x));
        record.y = static_cast<std::int32_t>(std::lround(bot.position.y));
        record.angle = static_cast<float>(bot.heading);
        for (std::size_t s = 0; s < wire::kSensorCount; ++s) {
            // Replies carry bot.reported, not the bot.sensors that the live page shows.
            record.sensors[s][0] = bot.reported[s].red;
            record.sensors[s][1] = bot.reported[s].green;
            record.sensors[s][2] = bot.reported[s].blue;
        }
    }
    header.ballX = static_cast<std::int32_t>(std::lround(world.ball().position.x));
    header.ballY = static_cast<std::int32_t>(std::lround(world.ball().position.y));
    wire::writeReplyHeader(reply, header);
}
