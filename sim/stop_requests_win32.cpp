// Windows has no SIGTERM for another process to send: a console's Ctrl+C,
// Ctrl+Break (GenerateConsoleCtrlEvent) and closing its window are the
// requests to stop. The handler runs on a thread of its own.
#include "sim/stop_requests.h"

#include <windows.h>

#include <atomic>

#include "sim/transport/server.h"

namespace stop_requests {

namespace {

std::atomic<Server*> runningServer{nullptr};
std::atomic<bool> stopRequested{false};

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        stopRequested = true;
        if (Server* server = runningServer.load()) server->stop();
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

void install() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void attach(Server& server) {
    runningServer = &server;
    if (stopRequested) server.stop();
}

bool requested() { return stopRequested; }

void uninstall() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    runningServer = nullptr;
}

// A write to a pipe whose reader has gone already fails with an error here.
void keepRunningWithoutConsole() {}

}  // namespace stop_requests
