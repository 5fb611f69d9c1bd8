// A scenario as a seed varies it. The generator and the mapping to numbers
// are our own, fully specified ones, so that every build (Linux, Windows)
// picks the same world for the same seed.
#include <random>

#include "sim/world/scenario.h"

namespace {

// Uniform in [least, most], from the top 53 bits of each draw.
class Picker {
public:
    explicit Picker(std::uint64_t seed) : generator_(seed) {}

    double pick(const Range& range) {
        const double unit = static_cast<double>(generator_() >> 11) / static_cast<double>(std::uint64_t{1} << 53);
        return range.least + unit * (range.most - range.least);
    }

    void pick(const std::optional<Range>& range, double& value) {
        if (range) value = pick(*range);
    }

private:
    std::mt19937_64 generator_;
};

}  // namespace

Scenario varied(const Scenario& scenario, std::uint64_t seed) {
    const Variation& vary = scenario.vary;
    Scenario chosen = scenario;
    Picker picker(seed);
    picker.pick(vary.startX, chosen.bots[0].position.x);
    picker.pick(vary.startY, chosen.bots[0].position.y);
    picker.pick(vary.startHeading, chosen.bots[0].heading);
    picker.pick(vary.trackWidth, chosen.arena.trackWidth);
    if (vary.straightFactor) {
        for (arena::Segment& segment : chosen.arena.layout.segments)
            if (segment.straight()) segment.length *= picker.pick(*vary.straightFactor);
    }
    chosen.noise = {vary.sensorNoise, seed};
    try {
        checkScenario(chosen);
    } catch (const ScenarioError& error) {
        throw ScenarioError("seed " + std::to_string(seed) + ": " + error.what());
    }
    return chosen;
}
