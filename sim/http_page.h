// The live page: an HTTP server of its own threads that serves the page
// (built into botsim), the arena, and the game's state as server-sent
// events, 25 updates a second; and the teacher's controls, which act through
// the control requests and need the token printed at start. Serving the
// game never waits for it: the serving thread only hands over its snapshot,
// and a page that does not read its events is dropped after kSendLimit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/event_log.h"
#include "sim/scenario.h"
#include "sim/snapshot.h"

class HttpPage {
public:
    // Answers a control request line, or nothing when no answer came in time.
    using Ask = std::function<std::optional<std::string>(const std::string& line, std::chrono::milliseconds limit)>;

    static constexpr std::size_t kMaxPages = 64;  // open event streams; one more is turned away
    static constexpr auto kUpdatePeriod = std::chrono::milliseconds(40);
    static constexpr auto kSendLimit = std::chrono::seconds(2);   // for each write to a page
    static constexpr auto kAskLimit = std::chrono::seconds(2);    // for the answer to a control request
    static constexpr std::size_t kMaxRequestBody = 4096;

    // Listens on address:port (0: a free port) and logs the page's address
    // and the teacher's; throws std::runtime_error.
    HttpPage(const std::string& address, std::uint16_t port, const Scenario& scenario, Ask ask, EventLog& log);
    ~HttpPage();
    HttpPage(const HttpPage&) = delete;
    HttpPage& operator=(const HttpPage&) = delete;

    void publish(Snapshot snapshot);  // any thread

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
