// The control channel for tests and teachers: one JSON object per line in,
// one per line out. Each request names its command in "cmd"; the requests
// and their fields are the table of control_requests.cpp. The answer is
// {"ok": true} (with the state for "state") or {"ok": false, "error": "..."}.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "sim/game/sessions.h"
#include "sim/game/snapshot.h"
#include "sim/world/world.h"

// What the control channel can do to the game (the game answers it itself).
class ControlTarget {
public:
    virtual ~ControlTarget() = default;
    virtual const World& world() const = 0;
    virtual void placeBot(std::size_t bot, const arena::Pose& pose) = 0;
    virtual void placeBall(Vec2 position, Vec2 velocity) = 0;
    virtual void reset() = 0;
    virtual void setPaused(bool paused) = 0;
    virtual bool paused() const = 0;
    // Asks for count steps; the control channel runs them in slices between
    // the rounds of serving and sends this request's answer once they are done.
    virtual void step(std::uint64_t count) = 0;
    // The world, every client and the holder of each bot, for "state".
    virtual Snapshot snapshot() const = 0;
    // False when no such client is playing.
    virtual bool stall(ClientId client, std::chrono::milliseconds time) = 0;
    virtual bool close(ClientId client) = 0;
    virtual bool failNext(ClientId client) = 0;
};

// The answer line (without its newline) to one request line.
std::string answerControl(const std::string& line, ControlTarget& target);

// The control channel's limits.
namespace control {
constexpr std::size_t kMaxLine = 4096;       // bytes of one request line
constexpr std::uint64_t kMaxSteps = 100000;  // in one "step"
constexpr std::int64_t kMaxStallMs = 60000;
constexpr std::size_t kMaxConnections = 16;            // a newcomer beyond them takes the place of the idlest
constexpr auto kLineLimit = std::chrono::seconds(5);   // from the first byte of a request line to its end
constexpr auto kIdleLimit = std::chrono::seconds(30);  // with no request line, a connection is closed (default)
}  // namespace control
