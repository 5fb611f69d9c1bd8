// Bot commands and state queries: they never wait and never talk to the server.
#include "protocol/drive_byte.h"
#include "link/link_state.h"

namespace {

// Each call makes its own read of latestReply, so nothing here ties two getters, such as GetXPos
// and then GetYPos, to the same reply.
std::int32_t readI32(std::size_t offset) {
    std::uint8_t bytes[4];
    linkState().latestReply.read(offset, sizeof bytes, bytes);
    return wire::loadI32(bytes);
}

// The getters have no result code to refuse a bad bot number, so it wraps round: bot equal to
// kBotCount reads bot 0's record, and the offset stays inside the bot records.
std::size_t botField(std::uint16_t bot, std::size_t field) {
    return wire::botRecordOffset(bot % wire::kBotCount) + field;
}

}  // namespace

extern "C" BOTLINK_API ResultCode Drive(uint8_t bot, int8_t speedA, int8_t speedB) {
    LinkState& state = linkState();
    if (!state.connected) return BOT_NOT_CONNECTED;
    if (bot >= wire::kBotCount) return BOT_INVALID_BOT;
    std::atomic<std::uint8_t>& byte = state.driveBytes[bot];
    std::uint8_t current = byte.load();
    // A failed exchange reloads current, so the next try encodes from the byte as it is now. A
    // plain store could undo a kick bit that Kick changed in between.
    while (!byte.compare_exchange_weak(current, wire::encodeDrive(current, speedA, speedB))) {}
    return BOT_SUCCESS;
}

extern "C" BOTLINK_API ResultCode Kick(uint16_t bot, uint8_t kick) {
    LinkState& state = linkState();
    if (!state.connected) return BOT_NOT_CONNECTED;
    if (bot >= wire::kBotCount) return BOT_INVALID_BOT;
    // The atomic or/and touches kKickBit alone, so the rest of the byte that Drive wrote survives.
    if (kick != 0) state.driveBytes[bot].fetch_or(wire::kKickBit);
    else state.driveBytes[bot].fetch_and(static_cast<std::uint8_t>(~wire::kKickBit));
    return BOT_SUCCESS;
}

extern "C" BOTLINK_API int32_t GetXPos(uint16_t bot) { return readI32(botField(bot, wire::kBotXOffset)); }

extern "C" BOTLINK_API int32_t GetYPos(uint16_t bot) { return readI32(botField(bot, wire::kBotYOffset)); }

extern "C" BOTLINK_API float GetAngle(uint16_t bot) {
    std::uint8_t bytes[4];
    linkState().latestReply.read(botField(bot, wire::kBotAngleOffset), sizeof bytes, bytes);
    return wire::loadF32(bytes);
}

extern "C" BOTLINK_API int32_t GetBallXPos(void) { return readI32(wire::kReplyBallXOffset); }

extern "C" BOTLINK_API int32_t GetBallYPos(void) { return readI32(wire::kReplyBallYOffset); }

extern "C" BOTLINK_API uint32_t GetPhotoSensorValue(uint8_t bot, uint8_t sensor) {
    std::uint8_t rgb[3];
    const std::size_t offset = botField(bot, wire::kBotSensorsOffset) + 3 * (sensor % wire::kSensorCount);
    linkState().latestReply.read(offset, sizeof rgb, rgb);
    // The three bytes fill the value from the top and leave the lowest byte zero: 0x12, 0x34, 0x56
    // give 0x12345600.
    return static_cast<std::uint32_t>(rgb[0]) << 24 | static_cast<std::uint32_t>(rgb[1]) << 16 |
           static_cast<std::uint32_t>(rgb[2]) << 8;
}
