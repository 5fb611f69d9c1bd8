// botsim: the simulated bot server. Options are described by --help.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/game/event_log.h"
#include "sim/game/grading.h"
#include "sim/transport/http_page.h"
#include "sim/options.h"
#include "sim/transport/server.h"
#include "sim/stop_requests.h"
#include "sim/viewer/viewer.h"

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
        std::fprintf(stderr, "botsim: %s\nsee botsim --help\n", error.what());
        return 2;
    }
    stop_requests::install();
    try {
        if (!options.scenarioFile.empty()) options.server.scenario = loadScenario(options.scenarioFile);
    } catch (const ScenarioError& error) {
        std::fprintf(stderr, "botsim: %s\n", error.what());
        return 1;
    }
    stop_requests::keepRunningWithoutConsole();
    EventLog log;
    int status = 0;
    try {
        if (!options.replayFile.empty()) {
            options.server.replay = std::make_shared<const Replay>(Replay::load(options.replayFile));
            log.line("replaying " + std::to_string(options.server.replay->cycles()) + " cycles of " + options.replayFile);
            for (const std::string& note : options.server.replay->notes()) log.line(note);
        }
        options.server.stopRequested = stop_requests::requested;
        Server server(options.server, log);
        stop_requests::attach(server);
        std::optional<Grading> grading;
        if (options.until) grading.emplace(*options.until, server.world());
        std::unique_ptr<Viewer> viewer;
        if (options.view) {
            const std::string whyNot = Viewer::unavailable();
            if (whyNot.empty()) viewer = std::make_unique<Viewer>(server.world());
            else log.line(whyNot + ": running without the viewer");
        }
        std::unique_ptr<HttpPage> page;
        if (options.httpPort) {
            page = std::make_unique<HttpPage>(
                options.server.address, *options.httpPort, options.httpHosts, server.world().scenario(),
                [&server](const std::string& line, std::chrono::milliseconds limit) { return server.ask(line, limit); },
                log);
            page->publish(server.snapshot());
            server.onRound([&] {
                if (page->wantsSnapshot()) page->publish(server.snapshot());
            });
        }
        bool worldTimeUp = false;
        server.onStep([&](const World& world) {
            if (viewer) viewer->publish(world, server.snapshot());
            if (!grading) return;
            if (grading->observe(world)) {
                server.stop();
            } else if (options.worldLimit && grading->worldTime() >= *options.worldLimit && !worldTimeUp) {
                worldTimeUp = true;
                log.line("world time is up");
                server.stop();
            }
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
        stop_requests::uninstall();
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
