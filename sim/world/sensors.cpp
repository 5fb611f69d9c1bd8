/*
 * Places a bot's sensors on the floor, reads the floor's colour under each, and adds repeatable
 * noise to a colour channel. The caller owns the noise state, so the order of calls decides which
 * channel gets which noise.
 */
#include "sim/world/sensors.h"

#include <algorithm>

namespace sensors {

Vec2 sensorPoint(Vec2 position, double heading, std::size_t sensor) {
    const Vec2 forward = direction(heading);
    const Mount& mount = kMounts[sensor];
    return position + mount.forward * forward + mount.left * leftOf(forward);
}

std::array<Colour, wire::kSensorCount> read(const arena::Floor& floor, Vec2 position, double heading) {
    std::array<Colour, wire::kSensorCount> seen{};
    for (std::size_t sensor = 0; sensor < wire::kSensorCount; ++sensor)
        seen[sensor] = floor.colourAt(sensorPoint(position, heading, sensor));
    return seen;
}

namespace {

// splitmix64: a small generator fully given by its few lines.
std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

std::uint8_t withNoise(std::uint8_t channel, int most, std::uint64_t& state) {
    // With most 3 the span is 7 and the offset runs from -3 to 3; with most 0 the offset is 0, yet
    // state still advances.
    const auto span = static_cast<std::uint64_t>(2 * most + 1);
    const int offset = static_cast<int>(nextRandom(state) % span) - most;
    return static_cast<std::uint8_t>(std::clamp(channel + offset, 0, 255));
}

}  // namespace sensors
