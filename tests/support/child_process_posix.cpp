#include "tests/support/child_process.h"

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

namespace {

// program started with argv (its name first), its standard output (and
// standard error) on a pipe; in a process group of its own when asked.
Child spawnWith(const std::string& program, std::vector<std::string> argv, bool withStandardError, bool ownGroup) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (withStandardError) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> words;
    for (std::string& word : argv) words.push_back(word.data());
    words.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, words.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    }
    return Child{pid, static_cast<std::uintptr_t>(pid), fds[0]};
}

// The shell and everything it started.
void killGroup(const Child& child) { ::kill(-static_cast<pid_t>(child.process), SIGKILL); }

}  // namespace

RunResult runShell(const std::string& command, std::chrono::milliseconds limit) {
    Child shell;
    try {
        shell = spawnWith("/bin/sh", {"/bin/sh", "-c", command}, false, true);
    } catch (const std::runtime_error&) {
        return RunResult{};
    }
    return collectRun(shell, limit, killGroup);
}

Child spawnProgram(const std::string& program, const std::vector<std::string>& arguments, bool withStandardError) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawnWith(program, std::move(argv), withStandardError, false);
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
    // An interrupted wait counts as no data yet, not as the end of the pipe.
    if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
    // A hang-up also wakes poll(); read() then hands out what is still buffered, and returns 0
    // only after that.
    const ssize_t got = read(static_cast<int>(output), buffer, size);
    return got > 0 ? got : -1;
}

void closeOutput(std::intptr_t output) { close(static_cast<int>(output)); }

}  // namespace sim_testing
