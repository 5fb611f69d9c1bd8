// The three light sensors at each bot's front: where they sit and what they
// see. Sensor 0 is on the left of the nose, sensor 1 on the right, sensor 2
// in the middle, slightly further ahead.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/wire.h"
#include "sim/world/arena.h"
#include "sim/world/colour.h"
#include "sim/world/geometry.h"

namespace sensors {

struct Mount {
    double forward;  // mm ahead of the bot's centre
    double left;     // mm to the left of its heading
};

constexpr std::array<Mount, wire::kSensorCount> kMounts{{{85.0, 35.0}, {85.0, -35.0}, {90.0, 0.0}}};

// Where a sensor of a bot at position, heading lies on the floor.
Vec2 sensorPoint(Vec2 position, double heading, std::size_t sensor);

// What the three sensors of a bot at position, heading see on this floor.
std::array<Colour, wire::kSensorCount> read(const arena::Floor& floor, Vec2 position, double heading);

// A colour channel off by up to most (0 to 127) either way, kept within 0 to
// 255; state advances, so the same state gives the same noise on every build.
std::uint8_t withNoise(std::uint8_t channel, int most, std::uint64_t& state);

}  // namespace sensors
