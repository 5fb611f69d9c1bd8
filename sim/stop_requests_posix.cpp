/*
 * Turns SIGINT and SIGTERM into a remembered flag and a stop of the attached server, whichever
 * comes first, the signal or the attaching.
 */
#include "sim/stop_requests.h"

#include <atomic>
#include <csignal>

#include "sim/transport/server.h"

namespace stop_requests {

namespace {

// Lock-free: read and written by the signal handler.
std::atomic<Server*> runningServer{nullptr};
std::atomic<bool> stopRequested{false};

extern "C" void onStopSignal(int) {
    stopRequested = true;
    if (Server* server = runningServer.load()) server->stop();
}

}  // namespace

void install() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void attach(Server& server) {
    runningServer = &server;
    // The pointer is stored before the flag is read, and the handler sets the flag before loading
    // the pointer, so a signal landing in between still stops the server.
    if (stopRequested) server.stop();
}

bool requested() { return stopRequested; }

void uninstall() { runningServer = nullptr; }

void keepRunningWithoutConsole() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace stop_requests
