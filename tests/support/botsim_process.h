// A botsim process started by a test: its console lines (standard output and
// error) are collected as they come, and it is stopped (SIGTERM, then SIGKILL)
// and reaped at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace sim_testing {

using namespace std::chrono_literals;

// A shell command's exit status and everything it wrote to standard output.
struct ShellResult {
    int status = -1;
    std::string output;
};
ShellResult runShell(const std::string& command);

// The exit status of child process pid (128 + signal for a killed one), once
// it has exited; nothing after limit.
std::optional<int> waitForChildExit(pid_t pid, std::chrono::milliseconds limit);

// botsim started with these arguments, its standard output (and standard
// error, when asked) on a pipe whose read end is `output`; throws
// std::runtime_error with the reason when it cannot be started.
struct SpawnedBotsim {
    pid_t pid = -1;
    int output = -1;
};
SpawnedBotsim spawnBotsim(const std::vector<std::string>& arguments, bool withStandardError);

class BotsimProcess {
public:
    // Runs botsim with these arguments and waits until it listens; throws
    // std::runtime_error with the reason and botsim's output when it cannot.
    explicit BotsimProcess(std::vector<std::string> arguments = {"--port", "0", "--lockstep"});
    ~BotsimProcess();
    BotsimProcess(const BotsimProcess&) = delete;
    BotsimProcess& operator=(const BotsimProcess&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // The groups of the first line from line `from` on that matches
    // (0: the whole match); nothing after limit or once botsim has ended.
    std::optional<std::vector<std::string>> waitForLine(const std::regex& pattern, std::chrono::milliseconds limit = 20s,
                                           std::size_t from = 0);
    std::size_t lineCount() const;
    std::vector<std::string> lines() const;
    std::string output() const;  // all lines, for failure messages

    void signal(int number);
    // The exit status once it has exited; nothing after limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = 10s);

private:
    void readLines(int fd);
    void stop();

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::optional<int> exitStatus_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::thread reader_;
};

}  // namespace sim_testing
