// botsim: the simulated bot server. Options are described by --help.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/event_log.h"
#include "sim/grading.h"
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
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::invalid_argument& error) {
        std::fputs(kUsage, stderr);
        std::fprintf(stderr, "botsim: %s\n", error.what());
        return 2;
    }
    try {
        if (!options.scenarioFile.empty()) options.server.scenario = loadScenario(options.scenarioFile);
    } catch (const ScenarioError& error) {
        std::fprintf(stderr, "botsim: %s\n", error.what());
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);  // a console whose reader has gone must not end the server
    EventLog log;
    int status = 0;
    try {
        if (!options.replayFile.empty()) {
            options.server.replay = std::make_shared<const Replay>(Replay::load(options.replayFile));
            log.line("replaying " + std::to_string(options.server.replay->cycles()) + " cycles of " + options.replayFile);
            for (const std::string& note : options.server.replay->notes()) log.line(note);
        }
        Server server(options.server, log);
        runningServer = &server;
        installStopSignals();
        std::optional<Grading> grading;
        if (options.until) grading.emplace(*options.until, server.world());
        std::unique_ptr<Viewer> viewer;
        if (options.view && Viewer::displayAvailable()) viewer = std::make_unique<Viewer>(server.world());
        else if (options.view) log.line("no display: running without the viewer");
        server.onStep([&](const World& world) {
            if (viewer) viewer->publish(world, overviewLines(server.overview()));
            if (grading && grading->observe(world)) server.stop();
        });
        std::optional<Timeout> timeout;  // before the server ends, it ends
        if (options.timeout) {
            timeout.emplace(*options.timeout, [&server, &log] {
                log.line("time is up");
                server.stop();
            });
        }
        if (viewer) {
            std::thread serving([&] {
                server.run();
                viewer->close();
            });
            viewer->run();
            server.stop();  // the user closed the window
            serving.join();
        } else {
            server.run();
        }
        timeout.reset();
        runningServer = nullptr;
        if (grading) {
            log.line(grading->summary(server.mostCycles()));
            status = grading->held() ? 0 : 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "botsim: %s\n", error.what());
        return 1;
    }
    return status;
}
