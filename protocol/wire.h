// The packets on the TCP stream between a controller and the bot server: their
// sizes, codes and field positions, and little-endian access. packets.h reads
// and writes whole packets with these; both ends use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wire {

constexpr std::size_t kGreetingSize = 20;
constexpr std::size_t kLoginSize = 66;
constexpr std::size_t kCommandSize = 12;
constexpr std::size_t kReplyFixedSize = 204;
constexpr std::size_t kMaxPayload = 10000;
constexpr std::size_t kReplyMaxSize = kReplyFixedSize + kMaxPayload;
constexpr std::size_t kBotCount = 8;
constexpr std::size_t kSensorCount = 3;
constexpr std::size_t kTextFieldSize = 32;
constexpr std::uint16_t kProtocolVersion = 2;
constexpr char kMagic[] = "BOT_SERVER_VRN";  // 14 characters and the 0 byte are compared
constexpr std::size_t kMagicCompared = 15;

// Reply types that carry video.
constexpr std::uint8_t kTypeVideoChunk = 1;
constexpr std::uint8_t kTypeVideoSetup = 2;

// Request codes in a command packet.
constexpr std::uint8_t kRequestNone = 0;
constexpr std::uint8_t kRequestBotBase = 1;  // 1..8: control of bot 0..7
constexpr std::uint8_t kReleaseBotBase = 9;  // 9..16: give back bot 0..7
constexpr std::uint8_t kRequestVideo = 17;

// The reply's status byte, one meaning each: XX(constant, value, name, answer).
// The name is for people (the dump tool, botsim's log, the dissector). The
// answer is the link's result for the request the status answers, in the
// link's own names, expanded by the link alone; -1: it answers no request.
// granted: the bot is now yours (also when already held); video-started: the
// video set-up comes with the next reply; shutdown: the server's last reply.
// clang-format off
#define WIRE_STATUS_MAP(XX)                                                    \
    XX(kNone, 0, "none", -1)                                                   \
    XX(kShutdown, 1, "shutdown", -1)                                           \
    XX(kBotHeldByOther, 2, "held-by-other", BOT_REFUSED_HELD_BY_OTHER)         \
    XX(kBotGranted, 3, "granted", BOT_SUCCESS)                                 \
    XX(kNotHolder, 4, "not-holder", BOT_REFUSED_NOT_HOLDER)                    \
    XX(kBotReleased, 5, "released", BOT_SUCCESS)                               \
    XX(kVideoStarted, 6, "video-started", BOT_SUCCESS)                         \
    XX(kVideoUnavailable, 7, "video-unavailable", BOT_REFUSED_VIDEO_UNAVAILABLE) \
    XX(kUnknownRequest, 8, "unknown-request", BOT_REFUSED_UNKNOWN_REQUEST)
// clang-format on

namespace status {
#define WIRE_STATUS_CONSTANT(constant, value, name, answer) constexpr std::uint8_t constant = value;
WIRE_STATUS_MAP(WIRE_STATUS_CONSTANT)
#undef WIRE_STATUS_CONSTANT
}  // namespace status

// Drive byte fields.
constexpr std::uint8_t kKickBit = 0x80;
constexpr std::uint8_t kReverseBit = 0x40;
constexpr int kSpeedAShift = 3;
constexpr std::uint8_t kSpeedMask = 0x07;
constexpr std::uint8_t kRefereeIdle = 0xC0;

// Where the fields lie. Only the protocol's own files and code that reads a
// single field of a raw reply (the link's queries) use these.
constexpr std::size_t kGreetingMagicOffset = 2;
constexpr std::size_t kGreetingMagicSize = 16;
constexpr std::size_t kGreetingVersionOffset = 18;
constexpr std::size_t kLoginTeamOffset = 2;
constexpr std::size_t kLoginStudentOffset = kLoginTeamOffset + kTextFieldSize;
constexpr std::size_t kCommandDriveOffset = 2;
constexpr std::size_t kCommandRequestOffset = kCommandDriveOffset + kBotCount;
constexpr std::size_t kCommandReservedOffset = kCommandRequestOffset + 1;
constexpr std::size_t kReplyStatusOffset = 2;
constexpr std::size_t kReplyTypeOffset = 3;
constexpr std::size_t kReplyBotsOffset = 4;
constexpr std::size_t kBotRecordSize = 24;
constexpr std::size_t kBotXOffset = 0;  // inside a bot record
constexpr std::size_t kBotYOffset = 4;
constexpr std::size_t kBotAngleOffset = 8;
constexpr std::size_t kBotSensorsOffset = 12;  // red, green, blue for each sensor
constexpr std::size_t kReplyBallXOffset = kReplyBotsOffset + kBotCount * kBotRecordSize;
constexpr std::size_t kReplyBallYOffset = kReplyBallXOffset + 4;
constexpr std::size_t kReplyPayloadOffset = kReplyFixedSize;

static_assert(kGreetingVersionOffset + 2 == kGreetingSize);
static_assert(kLoginStudentOffset + kTextFieldSize == kLoginSize);
static_assert(kCommandReservedOffset + 1 == kCommandSize);
static_assert(kBotSensorsOffset + 3 * kSensorCount + 3 == kBotRecordSize);
static_assert(kReplyBallYOffset + 4 == kReplyFixedSize);

// Little-endian access that does not depend on the host's byte order.
inline std::uint16_t loadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t loadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t loadI32(const std::uint8_t* p) { return static_cast<std::int32_t>(loadU32(p)); }
inline float loadF32(const std::uint8_t* p) {
    std::uint32_t bits = loadU32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
inline void storeU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void storeU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void storeI32(std::uint8_t* p, std::int32_t v) { storeU32(p, static_cast<std::uint32_t>(v)); }
inline void storeF32(std::uint8_t* p, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    storeU32(p, bits);
}

constexpr std::size_t botRecordOffset(std::size_t bot) { return kReplyBotsOffset + bot * kBotRecordSize; }

}  // namespace wire
