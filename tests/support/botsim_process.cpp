#include "tests/support/botsim_process.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sim_testing {

ShellResult runShell(const std::string& command) {
    ShellResult result;
    std::FILE* shell = popen(command.c_str(), "r");
    if (!shell) return result;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, shell)) result.output += buffer;
    const int status = pclose(shell);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

SpawnedBotsim spawnBotsim(const std::vector<std::string>& arguments, bool withStandardError) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (withStandardError) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<std::string> words{BOTSIM_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    SpawnedBotsim spawned;
    const int failed = posix_spawn(&spawned.pid, BOTSIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed) {
        close(fds[0]);
        throw std::runtime_error(std::string("cannot start " BOTSIM_PATH ": ") + std::strerror(failed));
    }
    spawned.output = fds[0];
    return spawned;
}

BotsimProcess::BotsimProcess(std::vector<std::string> arguments) {
    const SpawnedBotsim spawned = spawnBotsim(arguments, true);
    pid_ = spawned.pid;
    reader_ = std::thread([this, fd = spawned.output] { readLines(fd); });
    const auto listening = waitForLine(std::regex(R"(listening on [0-9.]+:(\d+))"));
    if (!listening) {
        // The destructor does not run for an object that was never made: end
        // the process and the reader here, so that the test fails with the
        // reason instead of ending the test program.
        stop();
        throw std::runtime_error("botsim did not start listening:\n" + output());
    }
    port_ = static_cast<std::uint16_t>(std::stoi((*listening)[1]));
}

BotsimProcess::~BotsimProcess() { stop(); }

void BotsimProcess::stop() {
    if (!exitStatus_) {
        ::kill(pid_, SIGTERM);
        if (!waitForExit(5s)) {
            ::kill(pid_, SIGKILL);
            waitForExit(5s);
        }
    }
    if (reader_.joinable()) reader_.join();
}

void BotsimProcess::readLines(int fd) {
    std::string pending;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::lock_guard lock(mutex_);
            lines_.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            changed_.notify_all();
        }
    }
    close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

std::optional<std::vector<std::string>> BotsimProcess::waitForLine(const std::regex& pattern,
                                                                  std::chrono::milliseconds limit, std::size_t from) {
    std::unique_lock lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + limit;
    std::size_t next = from;
    for (;;) {
        for (; next < lines_.size(); ++next) {
            std::smatch match;
            if (std::regex_search(lines_[next], match, pattern))
                return std::vector<std::string>(match.begin(), match.end());
        }
        if (ended_) return std::nullopt;
        if (changed_.wait_until(lock, until) == std::cv_status::timeout && next == lines_.size()) return std::nullopt;
    }
}

std::size_t BotsimProcess::lineCount() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<std::string> BotsimProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string BotsimProcess::output() const {
    std::string all;
    for (const std::string& line : lines()) all += line + "\n";
    return all;
}

void BotsimProcess::signal(int number) { ::kill(pid_, number); }

std::optional<int> waitForChildExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

std::optional<int> BotsimProcess::waitForExit(std::chrono::milliseconds limit) {
    if (!exitStatus_) exitStatus_ = waitForChildExit(pid_, limit);
    return exitStatus_;
}

}  // namespace sim_testing
