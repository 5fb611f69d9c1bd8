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
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sim_testing {

using namespace std::chrono_literals;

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

void signalChild(const Child& child, int number) { ::kill(static_cast<pid_t>(child.process), number); }

void killChild(const Child& child) { ::kill(static_cast<pid_t>(child.process), SIGKILL); }

std::optional<int> waitForChildExit(const Child& child, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const auto pid = static_cast<pid_t>(child.process);
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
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
