/*
 * Wires the server to its optional viewer, page, grading and limits, and runs them to an exit
 * status. load comes before start, which hands the scenario to the server; the later steps use the
 * server and log that start creates. From then on, steps of the world drive the viewer and the
 * grading, rounds of the server refresh the page, and a limit ends the run by stopping the server.
 */
#include "sim/botsim.h"

#include <thread>

#include "sim/stop_requests.h"

void Botsim::load() {
    if (!options_.scenarioFile.empty()) options_.server.scenario = loadScenario(options_.scenarioFile);
}

void Botsim::start() {
    log_.emplace();
    ServerOptions& server = options_.server;
    if (!options_.replayFile.empty()) {
        server.replay = std::make_shared<const Replay>(Replay::load(options_.replayFile));
        log_->line("replaying " + std::to_string(server.replay->cycles()) + " cycles of " + options_.replayFile);
        for (const std::string& note : server.replay->notes()) log_->line(note);
    }
    server.stopRequested = stop_requests::requested;
    server_ = std::make_unique<Server>(server, *log_);
    stop_requests::attach(*server_);
    if (options_.until) grading_.emplace(*options_.until, server_->game().world());
}

void Botsim::startViewer() {
    if (!options_.view) return;
    const std::string whyNot = Viewer::unavailable();
    if (whyNot.empty()) viewer_ = std::make_unique<Viewer>(server_->game().world());
    else log_->line(whyNot + ": running without the viewer");
}

void Botsim::startPage() {
    if (!options_.httpPort) return;
    ControlChannel& control = server_->control();
    page_ = std::make_unique<HttpPage>(
        options_.server.address, *options_.httpPort, options_.httpHosts, server_->game().world().scenario(),
        [&control](const std::string& line, std::chrono::milliseconds limit) { return control.ask(line, limit); },
        *log_);
    page_->publish(server_->game().snapshot());
    // A snapshot is taken only when the page wants one; the publish above gives it a state before
    // the first round.
    server_->onRound([this] {
        if (page_->wantsSnapshot()) page_->publish(server_->game().snapshot());
    });
}

void Botsim::watchLimits() {
    server_->game().onStep([this](const World& world) { observeStep(world); });
    if (!options_.timeout) return;
    timeout_.emplace(*options_.timeout, [this] {
        log_->line("time is up");
        server_->stop();
    });
}

void Botsim::observeStep(const World& world) {
    if (viewer_) viewer_->publish(world, server_->game().snapshot());
    if (grading_) stopWhenGraded(world);
}

void Botsim::stopWhenGraded(const World& world) {
    // Grading is asked first, so a step that settles it stops the run without the time-up line,
    // even at the limit. worldTimeUp_ keeps that line to one if more steps follow the stop.
    if (grading_->observe(world)) {
        server_->stop();
    } else if (options_.worldLimit && grading_->worldTime() >= *options_.worldLimit && !worldTimeUp_) {
        worldTimeUp_ = true;
        log_->line("world time is up");
        server_->stop();
    }
}

// With a viewer, its window has the calling thread and the server a second one. Whichever ends
// first ends the other, so stop may reach a server that has already finished.
void Botsim::run() {
    if (!viewer_) return server_->run();
    std::thread serving([this] {
        server_->run();
        viewer_->close();
    });
    viewer_->run();
    server_->stop();  // the user closed the window
    serving.join();
}

int Botsim::result() {
    // The timeout goes first, as its callback uses the server and the log.
    timeout_.reset();
    stop_requests::uninstall();
    if (!grading_) return 0;
    log_->line(grading_->summary(server_->game().mostCycles()));
    return grading_->held() ? 0 : 1;
}
