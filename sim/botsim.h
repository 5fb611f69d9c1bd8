// The botsim program as its steps: load the scenario, start the server (and
// the recording it replays, and the grading), the viewer and the live page,
// watch the time limits, serve until stopped, and give the result.
#pragma once

#include <memory>
#include <optional>

#include "sim/game/event_log.h"
#include "sim/game/grading.h"
#include "sim/options.h"
#include "sim/transport/http_page.h"
#include "sim/transport/server.h"
#include "sim/viewer/viewer.h"

class Botsim {
public:
    explicit Botsim(Options options) : options_(std::move(options)) {}
    Botsim(const Botsim&) = delete;
    Botsim& operator=(const Botsim&) = delete;

    // The scenario file, if one was named; throws ScenarioError.
    void load();
    // The recording to replay, the server listening and the grading; stop
    // requests stop the server from now on. Throws std::runtime_error.
    void start();
    void startViewer();  // when asked for and this machine can show it
    void startPage();    // when asked for
    // The condition, the world-time limit and the timeout stop the server.
    void watchLimits();
    // Serves until stopped: by a limit, a stop request or the viewer's window closed.
    void run();
    // The grading's summary in the log, and the exit status.
    int result();

private:
    void observeStep(const World& world);
    void stopWhenGraded(const World& world);

    Options options_;
    std::optional<EventLog> log_;  // from the start: its lines are stamped with the time since then
    std::unique_ptr<Server> server_;
    std::optional<Grading> grading_;
    std::unique_ptr<Viewer> viewer_;
    std::unique_ptr<HttpPage> page_;
    std::optional<Timeout> timeout_;  // before the server ends, it ends
    bool worldTimeUp_ = false;
};
