// botsim: the simulated bot server. Options are described by --help.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/event_log.h"
#include "sim/server.h"
#include "sim/viewer.h"

namespace {

constexpr char kUsage[] =
    "usage: botsim [--port N] [--lockstep] [--view] [--trace] [--replay FILE] [-h|--help]\n"
    "  --port N    listen on 127.0.0.1:N (default 3000; 0 picks a free port, printed at start)\n"
    "  --lockstep  advance the world one step (10 ms) per exchange of the first client,\n"
    "              so runs repeat exactly; otherwise it runs in real time, 100 steps a second\n"
    "  --view      show the arena in a window (without a display botsim runs headless)\n"
    "  --trace     print every bot's position twice a second of world time\n"
    "  --replay FILE  serve each client the replies of a recording (BotRecordStart), one per\n"
    "              command, and log the first cycle where its commands differ from the recorded ones\n"
    "Replies give x and y in millimetres from the arena's south-west corner (x east,\n"
    "y north; the arena is 3000 x 2000) and the heading in radians counter-clockwise from east.\n"
    "SIGINT or SIGTERM: every client gets a reply with status 1, then botsim exits.\n";

std::atomic<Server*> runningServer{nullptr};  // lock-free: read by the signal handler

extern "C" void onStopSignal(int) {
    if (Server* server = runningServer.load()) server->stop();
}

struct Options {
    ServerOptions server;
    bool view = false;
    const char* replay = nullptr;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lockstep") options.server.lockstep = true;
        else if (arg == "--view") options.view = true;
        else if (arg == "--trace") options.server.trace = true;
        else if (arg == "--replay" && i + 1 < argc) options.replay = argv[++i];
        else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || port < 0 || port > 65535) return false;
            options.server.port = static_cast<std::uint16_t>(port);
        } else return false;
    }
    return true;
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
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (!parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);  // a console whose reader has gone must not end the server
    EventLog log;
    try {
        if (options.replay) {
            options.server.replay = std::make_shared<const Replay>(Replay::load(options.replay));
            log.line("replaying " + std::to_string(options.server.replay->cycles()) + " cycles of " + options.replay);
            for (const std::string& note : options.server.replay->notes()) log.line(note);
        }
        Server server(options.server, log);
        runningServer = &server;
        installStopSignals();
        if (options.view && Viewer::displayAvailable()) {
            Viewer viewer;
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
