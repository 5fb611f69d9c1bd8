// The live page: served on threads of its own, it shows the page (built into
// botsim), the arena, and the game's state as server-sent events, 25
// updates a second; and the teacher's controls, which act through the
// control requests and need the token printed at start. botsim reads every
// request itself within hard limits (HttpFront) before the HTTP library
// answers it. Serving the game never waits for the page: the serving thread
// hands over a snapshot only when an update is due, and a page that does not
// read its events is dropped after HttpFront::kSendLimit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/game/event_log.h"
#include "sim/world/scenario.h"
#include "sim/game/snapshot.h"

class HttpPage {
public:
    // Answers a control request line, or nothing when no answer came in time.
    using Ask = std::function<std::optional<std::string>(const std::string& line, std::chrono::milliseconds limit)>;

    static constexpr std::size_t kMaxPages = 64;  // open event streams; one more is turned away
    static constexpr auto kUpdatePeriod = std::chrono::milliseconds(40);
    static constexpr auto kAskLimit = std::chrono::seconds(2);  // for the answer to a control request

    // Listens on address:port (0: a free port) and logs the page's address
    // and the teacher's; answers requests for the Host names botsim is
    // reached by (address, localhost, and on 0.0.0.0 the interfaces'
    // addresses) and for hostNames. Throws std::runtime_error.
    HttpPage(const std::string& address, std::uint16_t port, const std::vector<std::string>& hostNames,
             const Scenario& scenario, Ask ask, EventLog& log);
    // Every request still waiting is answered 503.
    ~HttpPage();
    HttpPage(const HttpPage&) = delete;
    HttpPage& operator=(const HttpPage&) = delete;

    // Any thread: whether a page's next update waits for a snapshot.
    bool wantsSnapshot() const;
    void publish(Snapshot snapshot);  // any thread

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
