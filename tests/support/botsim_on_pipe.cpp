/*
 * Starts botsim, follows its console through a pipe and sees to its end. Console bytes gather in
 * pending_, become entries of lines_, and are matched once each, with checked_ marking how far the
 * search has come.
 */
#include "tests/support/botsim_on_pipe.h"

#include "tests/support/botsim_process.h"

#include <csignal>
#include <stdexcept>

namespace sim_testing {

using namespace std::chrono_literals;

BotsimOnPipe::BotsimOnPipe(const std::vector<std::string>& arguments) : child_(spawnBotsim(arguments, false)) {
    // Only this loopback address matches, so with another one the constructor gives up after 20
    // seconds.
    const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
    if (!readUntil(listening, 20s)) {
        // A constructor that throws gets no destructor call, so the child and the pipe are dealt
        // with here.
        killChild(child_);
        waitForExit(5s);
        closeConsole();
        throw std::runtime_error("botsim did not start listening");
    }
    std::smatch match;
    // checked_ already stands one past the line that matched.
    std::regex_search(lines_[checked_ - 1], match, listening);
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
}

BotsimOnPipe::~BotsimOnPipe() {
    if (!exitStatus_) {
        // Where the request to stop cannot be sent, waiting for it would only delay the kill.
        if (!signalChild(child_, SIGTERM) || !waitForExit(5s)) {
            killChild(child_);
            waitForExit(5s);
        }
    }
    closeConsole();
}

void BotsimOnPipe::closeConsole() {
    if (consoleOpen_) closeOutput(child_.output);
    consoleOpen_ = false;
}

bool BotsimOnPipe::readUntil(const std::regex& pattern, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        while (checked_ < lines_.size())
            if (std::regex_search(lines_[checked_++], pattern)) return true;
        // Tested after the search, so lines already read are looked at even with no time left or
        // the console closed.
        if (!consoleOpen_ || std::chrono::steady_clock::now() >= until) return false;
        // Short waits let the loop notice the limit while botsim is silent.
        const std::ptrdiff_t got = readOutput(child_.output, buffer, sizeof buffer, 50ms);
        if (got < 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(got));
        takeLines(pending_, lines_);
    }
}

void BotsimOnPipe::signal(int number) { signalChild(child_, number); }

std::optional<int> BotsimOnPipe::waitForExit(std::chrono::milliseconds limit) {
    // The status is kept because a child can be reaped only once.
    if (!exitStatus_) exitStatus_ = waitForChildExit(child_, limit);
    return exitStatus_;
}

}  // namespace sim_testing
