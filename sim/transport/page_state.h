// What the live page reads, as JSON: the arena once (its size, colours, the
// painted pieces of its track and the sizes of bots and ball, so that the
// page draws them), then the
// game's state at each update. Team names are the printable text of the
// snapshot: the page shows them as text, never as markup.
#pragma once

#include <string>

#include "sim/world/scenario.h"
#include "sim/game/snapshot.h"

std::string pageArena(const Scenario& scenario);
std::string pageState(const Snapshot& snapshot);
