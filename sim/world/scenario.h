// A scenario: everything that makes one world differ from another, the
// arena, where the bots and the ball start, the physics constants and the
// video. The defaults are sim/scenarios/default.json; a scenario file sets
// any of them (the format is in sim/README.md).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "protocol/wire.h"
#include "sim/world/arena.h"

struct Physics {
    double speedUnit = 200.0;        // mm/s of wheel speed per step of speed
    double kickSpeed = 2500.0;       // mm/s given to the ball by a kick
    double botRadius = 100.0;        // mm
    double ballRadius = 25.0;        // mm
    double wheelSeparation = 160.0;  // mm between the two wheels
    friend bool operator==(const Physics&, const Physics&) = default;
};

namespace video {
constexpr int kWidth = 360;  // 8.33 mm per pixel in the default arena
constexpr int kHeight = 240;
constexpr std::uint64_t kStepsPerFrame = 4;  // 25 frames per second of world time
}  // namespace video

struct VideoSettings {
    int width = video::kWidth;  // pixels
    int height = video::kHeight;
    std::uint64_t stepsPerFrame = video::kStepsPerFrame;
    friend bool operator==(const VideoSettings&, const VideoSettings&) = default;
};

struct BallStart {
    Vec2 position{1000.0, 1000.0};
    Vec2 velocity;  // mm/s
    friend bool operator==(const BallStart&, const BallStart&) = default;
};

// A closed interval a seed picks a value from.
struct Range {
    double least = 0.0;
    double most = 0.0;
    friend bool operator==(const Range&, const Range&) = default;
};

// What a seed may change in a scenario (the "vary" block); nothing without one.
struct Variation {
    std::optional<Range> startX;  // bot 0's start, mm
    std::optional<Range> startY;
    std::optional<Range> startHeading;    // radians
    std::optional<Range> trackWidth;      // mm
    std::optional<Range> straightFactor;  // each straight piece's length times a factor of its own
    int sensorNoise = 0;  // the most a seed's noise adds to or takes from each colour channel a sensor reports
    friend bool operator==(const Variation&, const Variation&) = default;
};

// What the sensors report besides the floor's colour: each channel off by up
// to `most` either way, drawn afresh each time they read, from `seed`.
struct SensorNoise {
    int most = 0;  // 0: no noise
    std::uint64_t seed = 0;
    friend bool operator==(const SensorNoise&, const SensorNoise&) = default;
};

struct Scenario {
    arena::Arena arena;
    // Bot 0 starts on the track, heading along it; the others wait by the
    // north wall, facing south, away from the track.
    std::array<arena::Pose, wire::kBotCount> bots = defaultBots();
    BallStart ball;
    Physics physics;
    VideoSettings video;
    Variation vary;
    SensorNoise noise;  // set by a seed, not by the file
    friend bool operator==(const Scenario&, const Scenario&) = default;

    static std::array<arena::Pose, wire::kBotCount> defaultBots();
};

// A scenario file that cannot be used; the text names the field and why.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The scenario in JSON text: every field it leaves out keeps its default.
// Throws ScenarioError.
Scenario parseScenario(const std::string& text);
// Larger scenario files are refused before they are read.
constexpr std::size_t kMaxScenarioFileBytes = std::size_t{1} << 20;

// What only the whole scenario can tell: everything fits in the arena, and
// the track can be drawn and searched in time; throws ScenarioError.
void checkScenario(const Scenario& scenario);

// The scenario as this seed varies it within its vary block; throws
// ScenarioError when the world it picks cannot be served.
Scenario varied(const Scenario& scenario, std::uint64_t seed);

// The scenario in a file; throws ScenarioError (naming the file).
Scenario loadScenario(const std::string& path);
