// A botsim process whose console is a pipe that the test holds: it is read
// as far as the port, then left unread or closed, as a console that stalls
// or whose reader has gone. Asked to stop (then killed) and reaped at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace sim_testing {

class BotsimOnPipe {
public:
    // Runs botsim with these arguments and reads its console up to the port.
    explicit BotsimOnPipe(const std::vector<std::string>& arguments);
    ~BotsimOnPipe();
    BotsimOnPipe(const BotsimOnPipe&) = delete;
    BotsimOnPipe& operator=(const BotsimOnPipe&) = delete;

    std::uint16_t port() const { return port_; }

    void closeConsole();
    // Reads the console until a line not yet looked at matches pattern
    // (true) or limit passes; every line read is kept in lines().
    bool readUntil(const std::regex& pattern, std::chrono::milliseconds limit);
    const std::vector<std::string>& lines() const { return lines_; }

    void signal(int number);
    // The exit status once it has exited; nothing after limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

private:
    Child child_;
    bool consoleOpen_ = true;
    std::uint16_t port_ = 0;
    std::string pending_;
    std::vector<std::string> lines_;
    std::size_t checked_ = 0;  // lines already matched against a pattern
    std::optional<int> exitStatus_;
};

}  // namespace sim_testing
