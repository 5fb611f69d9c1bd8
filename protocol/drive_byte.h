// A bot's drive byte, written by the link's Drive and Kick and read by
// botsim's world: the one description of its fields (wire.h holds the bits).
#pragma once

#include <cstdint>

#include "protocol/wire.h"

namespace wire {

// The new drive byte for speeds speedA and speedB; the kick bit of current is kept.
// Magnitudes keep their low three bits. Exact opposites send speedA alone, and
// the direction always follows speedA's sign.
constexpr std::uint8_t encodeDrive(std::uint8_t current, std::int8_t speedA, std::int8_t speedB) {
    const int a = speedA;
    const int b = speedB;
    const bool opposites = a == -b;
    const int magnitudeA = (a < 0 ? -a : a) & kSpeedMask;
    const int magnitudeB = opposites ? 0 : (b < 0 ? -b : b) & kSpeedMask;
    return static_cast<std::uint8_t>((current & kKickBit) | (a < 0 ? kReverseBit : 0) | (magnitudeA << kSpeedAShift) |
                                     magnitudeB);
}

// What a drive byte asks for: both wheels turn backwards when reverse is set.
struct DriveFields {
    bool kick;
    bool reverse;
    int speedA;  // 0..7
    int speedB;  // 0..7
};

constexpr DriveFields decodeDrive(std::uint8_t byte) {
    return {(byte & kKickBit) != 0, (byte & kReverseBit) != 0, (byte >> kSpeedAShift) & kSpeedMask, byte & kSpeedMask};
}

}  // namespace wire
