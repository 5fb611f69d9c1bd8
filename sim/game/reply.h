// The fixed part of a reply: status, type and the state of the world. x and
// y are millimetres from the arena's south-west corner (x east, y north),
// rounded; the angle is radians counter-clockwise from east, in (-pi, pi].
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/world/world.h"

// Writes the fixed part into reply (wire::kReplyFixedSize bytes), with the
// total length including a payload of payloadLength bytes.
void writeReplyHeader(std::uint8_t* reply, const World& world, std::uint8_t status, std::uint8_t type,
                      std::size_t payloadLength);
