#include "sim/world/sensors.h"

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

}  // namespace sensors
