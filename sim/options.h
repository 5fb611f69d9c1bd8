// botsim's command line: what each option sets, and the usage text.
#pragma once

#include <optional>
#include <string>

#include "sim/server.h"

struct Options {
    ServerOptions server;
    std::string scenarioFile;  // empty: the default scenario
    bool view = false;
};

extern const char kUsage[];

// The options of a command line; nothing when one is unknown or lacks its value.
std::optional<Options> parseOptions(int argc, const char* const* argv);
