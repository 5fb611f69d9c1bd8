#include "tests/support/botsim_on_pipe.h"

#include "tests/support/botsim_process.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sim_testing {

using namespace std::chrono_literals;

BotsimOnPipe::BotsimOnPipe(const std::vector<std::string>& arguments) {
    const SpawnedBotsim spawned = spawnBotsim(arguments, false);
    pid_ = spawned.pid;
    console_ = spawned.output;
    const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
    if (!readUntil(listening, 20s)) {
        signal(SIGKILL);
        waitForExit(5s);
        close(console_);
        throw std::runtime_error("botsim did not start listening");
    }
    std::smatch match;
    std::regex_search(lines_[checked_ - 1], match, listening);
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
}

BotsimOnPipe::~BotsimOnPipe() {
    if (!exitStatus_) {
        signal(SIGTERM);
        if (!waitForExit(5s)) {
            signal(SIGKILL);
            waitForExit(5s);
        }
    }
    closeConsole();
}

void BotsimOnPipe::closeConsole() {
    if (console_ >= 0) close(console_);
    console_ = -1;
}

bool BotsimOnPipe::readUntil(const std::regex& pattern, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        while (checked_ < lines_.size())
            if (std::regex_search(lines_[checked_++], pattern)) return true;
        if (console_ < 0 || std::chrono::steady_clock::now() >= until) return false;
        pollfd watch{console_, POLLIN, 0};
        if (poll(&watch, 1, 50) <= 0) continue;
        const ssize_t got = read(console_, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            lines_.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
    }
}

void BotsimOnPipe::signal(int number) { ::kill(pid_, number); }

std::optional<int> BotsimOnPipe::waitForExit(std::chrono::milliseconds limit) {
    if (!exitStatus_) exitStatus_ = waitForChildExit(pid_, limit);
    return exitStatus_;
}

}  // namespace sim_testing
