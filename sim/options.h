// botsim's command line: what each option sets, and the usage text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim/game/grading.h"
#include "sim/transport/server.h"

struct Options {
    ServerOptions server;
    std::string scenarioFile;                             // empty: the default scenario
    std::string replayFile;                               // empty: serve the world, not a recording
    std::optional<Condition> until;                       // ends the run when it holds
    std::optional<std::chrono::milliseconds> timeout;     // ends a run with a condition that has not held
    std::optional<std::chrono::milliseconds> worldLimit;  // the same in the world's time
    std::optional<std::uint16_t> httpPort;                // the live page (0: a free port)
    std::vector<std::string> httpHosts;                   // Host names the page answers besides its own
    bool view = false;
};

extern const char kUsage[];

// The options of a command line; throws std::invalid_argument that says what
// is wrong with it.
Options parseOptions(int argc, const char* const* argv);
