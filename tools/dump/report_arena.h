// The arena of a run, for the report to draw: its size, the floor's colours
// and the track's painted centre line as polylines, laid out by botsim's own
// scenario code, so that the report shows the arena botsim simulated.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/world/scenario.h"

// The most points of centre line the report carries, however long the track.
constexpr double kMaxTrackPoints = 20000.0;

nlohmann::json arenaJson(const Scenario& scenario);
