// A botsim process started by a test: its console lines (standard output and
// error) are collected as they come, and it is asked to stop (then killed)
// and reaped at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace sim_testing {

using namespace std::chrono_literals;

// Moves the complete lines of pending to lines, without their line ends
// ("\n", or "\r\n" from a Windows text stream).
void takeLines(std::string& pending, std::vector<std::string>& lines);

class BotsimProcess {
public:
    // Runs botsim with these arguments and waits until it listens; throws
    // std::runtime_error with the reason and botsim's output when it cannot.
    explicit BotsimProcess(std::vector<std::string> arguments = {"--port", "0", "--lockstep"});
    // Runs botsim and waits only until a line matches startedWhen (port() is
    // 0 then); throws as above when none does.
    BotsimProcess(std::vector<std::string> arguments, const std::regex& startedWhen);
    ~BotsimProcess();
    BotsimProcess(const BotsimProcess&) = delete;
    BotsimProcess& operator=(const BotsimProcess&) = delete;

    std::uint16_t port() const { return port_; }

    // The groups of the first line from line `from` on that matches
    // (0: the whole match); nothing after limit or once botsim has ended.
    std::optional<std::vector<std::string>> waitForLine(const std::regex& pattern,
                                                        std::chrono::milliseconds limit = 20s, std::size_t from = 0);
    std::size_t lineCount() const;
    std::vector<std::string> lines() const;
    std::string output() const;  // all lines, for failure messages

    void signal(int number);  // SIGINT or SIGTERM (see signalChild)
    // The exit status once it has exited; nothing after limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = 10s);

private:
    // The groups of the line that matched startedWhen.
    std::vector<std::string> start(const std::vector<std::string>& arguments, const std::regex& startedWhen);
    void readLines();
    void stop();

    Child child_;
    std::uint16_t port_ = 0;
    std::optional<int> exitStatus_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::thread reader_;
};

}  // namespace sim_testing
