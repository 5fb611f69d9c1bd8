// A snapshot as JSON, one set of names for every reader: the control
// channel's "state" answer and the live page's updates. Each reader gets the
// fields they share and the ones only it uses.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/game/snapshot.h"

enum class SnapshotReader {
    control,  // scripts: drives, ball velocity, holders, reply times, video served
    page,     // the live page: each bot's holder and sensors, each client's team, bots, round trip, video
};

// Team names are kept as they are: a writer of the JSON text for a peer
// replaces what is not UTF-8.
nlohmann::json snapshotJson(const Snapshot& snapshot, SnapshotReader reader);

// "#rrggbb"
std::string hexColour(Colour colour);
