// botsim: the simulated bot server. Options are described by --help.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/botsim.h"
#include "sim/stop_requests.h"

namespace {

// Looks through the whole command line before it is parsed, so help is printed even beside an
// option that parseOptions would refuse.
bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (asksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::invalid_argument& error) {
        // Exit status 2 marks a wrong command line; a failure to load or run gives 1.
        std::fprintf(stderr, "botsim: %s\nsee botsim --help\n", error.what());
        return 2;
    }
    stop_requests::install();
    // options is moved from here and must not be read afterwards.
    Botsim botsim(std::move(options));
    try {
        botsim.load();
    } catch (const ScenarioError& error) {
        std::fprintf(stderr, "botsim: %s\n", error.what());
        return 1;
    }
    stop_requests::keepRunningWithoutConsole();
    try {
        botsim.start();
        botsim.startViewer();
        botsim.startPage();
        botsim.watchLimits();
        botsim.run();
        // The exit status comes from the run itself, unless one of the steps above threw.
        return botsim.result();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "botsim: %s\n", error.what());
        return 1;
    }
}
