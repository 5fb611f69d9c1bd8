// The control channel's side of the network: its listener on 127.0.0.1,
// its connections and their line buffers and time limits, the "step"
// requests run in slices between the rounds of serving, and the inbox of
// requests from botsim's other threads. The game answers each request; this
// carries the lines to it and back.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "net/socket.h"
#include "sim/game/control.h"
#include "sim/game/control_inbox.h"
#include "sim/game/event_log.h"
#include "sim/game/game.h"

class ControlChannel {
public:
    using Clock = std::chrono::steady_clock;
    // Steps of a connection's "step" run per round, between the rounds that
    // serve the clients: about a millisecond of the default world.
    static constexpr std::uint64_t kStepsPerSlice = 100;

    // Waits on poller under its own key range; wakeup wakes the serving
    // thread for a request from another thread.
    ControlChannel(Game& game, net::Poller& poller, net::Wakeup& wakeup, EventLog& log,
                   std::chrono::milliseconds idleLimit);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Listens on 127.0.0.1 (0: any free port); throws std::runtime_error.
    void listen(std::uint16_t port);
    std::uint16_t port() const { return port_; }

    // Any thread: a control request answered between two rounds of serving;
    // a "step" there runs at once, so it may ask for at most kStepsPerSlice.
    // Nothing when no answer came within limit.
    std::optional<std::string> ask(const std::string& line, std::chrono::milliseconds limit);

    // The serving thread, each round: an event with a key of the control
    // range, the requests of other threads, one slice of a step, time limits.
    void serve(std::uint64_t key, bool readable, bool writable, Clock::time_point now);
    void answerWaiting();
    void runStepSlice(Clock::time_point now);
    void checkDeadlines(Clock::time_point now);
    bool stepping() const;  // a step in progress: the next round must not wait
    // The serving thread, at its end: requests from other threads get no answer.
    void closeInbox() { inbox_.close(); }

private:
    struct Connection;

    void accept(Clock::time_point now);
    void makeRoom(Clock::time_point now);
    void serveConnection(std::uint64_t id, bool readable, bool writable, Clock::time_point now);
    // Why the connection must close, or nullptr.
    const char* answerLines(Connection& connection, Clock::time_point now);
    void send(std::uint64_t id, Connection& connection);
    std::string answerAsked(const std::string& line);
    void close(std::uint64_t id, const std::string& why);

    Game& game_;
    net::Poller& poller_;
    net::Wakeup& wakeup_;
    EventLog& log_;
    std::chrono::milliseconds idleLimit_;
    net::socket_t listener_ = net::kNoSocket;
    std::uint16_t port_ = 0;
    std::map<std::uint64_t, Connection> connections_;
    std::uint64_t nextId_ = 0;
    ControlInbox inbox_;
};
