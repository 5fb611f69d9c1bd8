#include "sim/stop_requests.h"

#include <atomic>
#include <csignal>

#include "sim/server.h"

namespace stop_requests {

namespace {

std::atomic<Server*> runningServer{nullptr};  // lock-free: read by the signal handler

extern "C" void onStopSignal(int) {
    if (Server* server = runningServer.load()) server->stop();
}

}  // namespace

void install(Server& server) {
    runningServer = &server;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void uninstall() { runningServer = nullptr; }

void keepRunningWithoutConsole() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace stop_requests
