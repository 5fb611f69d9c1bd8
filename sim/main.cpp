// botsim: the simulated bot server. Options are described by --help.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/event_log.h"
#include "sim/options.h"
#include "sim/server.h"
#include "sim/viewer.h"

namespace {

std::atomic<Server*> runningServer{nullptr};  // lock-free: read by the signal handler

extern "C" void onStopSignal(int) {
    if (Server* server = runningServer.load()) server->stop();
}

void installStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    const std::optional<Options> parsed = parseOptions(argc, argv);
    if (!parsed) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Options options = *parsed;
    try {
        if (!options.scenarioFile.empty()) options.server.scenario = loadScenario(options.scenarioFile);
    } catch (const ScenarioError& error) {
        std::fprintf(stderr, "botsim: %s\n", error.what());
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);  // a console whose reader has gone must not end the server
    EventLog log;
    try {
        Server server(options.server, log);
        runningServer = &server;
        installStopSignals();
        if (options.view && Viewer::displayAvailable()) {
            Viewer viewer(server.world());
            server.onStep([&viewer](const World& world) { viewer.publish(world); });
            std::thread serving([&] {
                server.run();
                viewer.close();
            });
            viewer.run();
            server.stop();  // the user closed the window
            serving.join();
        } else {
            if (options.view) log.line("no display: running without the viewer");
            server.run();
        }
        runningServer = nullptr;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "botsim: %s\n", error.what());
        return 1;
    }
    return 0;
}
