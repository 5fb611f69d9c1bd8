// How Drive and Kick turn their arguments into a bot's drive byte.
#pragma once

#include <cstdint>

#include "protocol/wire.h"

// The new drive byte for speeds speedA and speedB; the kick bit of current is kept.
// Magnitudes keep their low three bits. Exact opposites send speedA alone, and
// the direction always follows speedA's sign.
constexpr std::uint8_t encodeDrive(std::uint8_t current, std::int8_t speedA, std::int8_t speedB) {
    const int a = speedA;
    const int b = speedB;
    const bool opposites = a == -b;
    const int magnitudeA = (a < 0 ? -a : a) & wire::kSpeedMask;
    const int magnitudeB = opposites ? 0 : (b < 0 ? -b : b) & wire::kSpeedMask;
    return static_cast<std::uint8_t>((current & wire::kKickBit) | (a < 0 ? wire::kReverseBit : 0) |
                                     (magnitudeA << wire::kSpeedAShift) | magnitudeB);
}
