#include "tests/support/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include "tests/support/poll_until.h"
#include <unistd.h>

extern char** environ;

namespace sim_testing {

using namespace std::chrono_literals;

// In a process group of its own, so that the kill at the limit reaches
// everything the shell started.
ShellResult runShell(const std::string& command, std::chrono::milliseconds limit) {
    ShellResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string shell = "/bin/sh", dashC = "-c", text = command;
    char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed) {
        close(fds[0]);
        return result;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    const auto left = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()),
                        0ms);
    };
    char buffer[4096];
    std::ptrdiff_t got = 0;
    while (got >= 0 && left() > 0ms) {
        got = readOutput(fds[0], buffer, sizeof buffer, std::min<std::chrono::milliseconds>(left(), 1s));
        if (got > 0) result.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    const Child child{pid, static_cast<std::uintptr_t>(pid), -1};
    if (const std::optional<int> status = waitForChildExit(child, left())) {
        result.status = *status;
        return result;
    }
    ::kill(-pid, SIGKILL);
    waitForChildExit(child, 10s);
    result.output += "\n[killed: still running after " + std::to_string(limit.count()) + " ms]\n";
    return result;
}

Child spawnBotsim(const std::vector<std::string>& arguments, bool withStandardError) {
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
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, BOTSIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed) {
        close(fds[0]);
        throw std::runtime_error(std::string("cannot start " BOTSIM_PATH ": ") + std::strerror(failed));
    }
    return Child{pid, static_cast<std::uintptr_t>(pid), fds[0]};
}

bool signalChild(const Child& child, int number) { return ::kill(static_cast<pid_t>(child.process), number) == 0; }

void killChild(const Child& child) { ::kill(static_cast<pid_t>(child.process), SIGKILL); }

std::optional<int> waitForChildExit(const Child& child, std::chrono::milliseconds limit) {
    const auto pid = static_cast<pid_t>(child.process);
    int status = 0;
    if (!testing_support::pollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::ptrdiff_t readOutput(std::intptr_t output, char* buffer, std::size_t size, std::chrono::milliseconds limit) {
    pollfd watch{static_cast<int>(output), POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(limit.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
    const ssize_t got = read(static_cast<int>(output), buffer, size);
    return got > 0 ? got : -1;
}

void closeOutput(std::intptr_t output) { close(static_cast<int>(output)); }

}  // namespace sim_testing
