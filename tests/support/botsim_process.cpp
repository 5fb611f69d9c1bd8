/*
 * Runs botsim as a child process and lets a test wait for what it prints. A reader thread cuts the
 * child's output into lines and appends them to a list under a mutex; a waiting caller searches
 * that list and sleeps on a condition variable between looks. Construction succeeds only once an
 * expected line has appeared, and shutdown deals with the child before it joins the reader.
 */
#include "tests/support/botsim_process.h"

#include <csignal>
#include <stdexcept>

namespace sim_testing {

// An unfinished last line stays in pending for the next call: "ab\r\ncd" adds "ab" and leaves
// "cd".
void takeLines(std::string& pending, std::vector<std::string>& lines) {
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        lines.push_back(pending.substr(0, end > 0 && pending[end - 1] == '\r' ? end - 1 : end));
        pending.erase(0, end + 1);
    }
}

BotsimProcess::BotsimProcess(std::vector<std::string> arguments) {
    const std::vector<std::string> listening = start(arguments, std::regex(R"(listening on [0-9.]+:(\d+))"));
    // Entry 0 is the whole match, entry 1 the port's digits.
    port_ = static_cast<std::uint16_t>(std::stoi(listening[1]));
}

BotsimProcess::BotsimProcess(std::vector<std::string> arguments, const std::regex& startedWhen) {
    start(arguments, startedWhen);
}

std::vector<std::string> BotsimProcess::start(const std::vector<std::string>& arguments,
                                              const std::regex& startedWhen) {
    child_ = spawnBotsim(arguments, true);
    reader_ = std::thread([this] { readLines(); });
    auto started = waitForLine(startedWhen);
    if (!started) {
        // The destructor does not run for an object that was never made: end
        // the process and the reader here, so that the test fails with the
        // reason instead of ending the test program.
        stop();
        throw std::runtime_error("botsim did not start:\n" + output());
    }
    return *started;
}

BotsimProcess::~BotsimProcess() { stop(); }

void BotsimProcess::stop() {
    // Once a status is known the child has exited, so no signal goes out.
    if (!exitStatus_) {
        // Where the request to stop cannot be sent, waiting for it would only delay the kill.
        if (!signalChild(child_, SIGTERM) || !waitForExit(5s)) {
            killChild(child_);
            waitForExit(5s);
        }
    }
    if (reader_.joinable()) reader_.join();
}

void BotsimProcess::readLines() {
    std::string pending;
    char buffer[4096];
    std::ptrdiff_t got;
    // A read of zero bytes just goes round again; a negative result ends the loop.
    while ((got = readOutput(child_.output, buffer, sizeof buffer, 1s)) >= 0) {
        pending.append(buffer, static_cast<std::size_t>(got));
        std::lock_guard lock(mutex_);
        takeLines(pending, lines_);
        changed_.notify_all();
    }
    closeOutput(child_.output);
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

std::optional<std::vector<std::string>> BotsimProcess::waitForLine(const std::regex& pattern,
                                                                   std::chrono::milliseconds limit, std::size_t from) {
    std::unique_lock lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + limit;
    // Kept across the waits, so that each wake-up searches only the lines added since.
    std::size_t next = from;
    for (;;) {
        for (; next < lines_.size(); ++next) {
            std::smatch match;
            // The match points into lines_, which the reader may change once the lock is released,
            // so its groups are copied out as strings.
            if (std::regex_search(lines_[next], match, pattern))
                return std::vector<std::string>(match.begin(), match.end());
        }
        // Tested after the search, so a match among the last lines still counts.
        if (ended_) return std::nullopt;
        // If lines arrived just as time ran out, they are searched once more before giving up.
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

void BotsimProcess::signal(int number) { signalChild(child_, number); }

std::optional<int> BotsimProcess::waitForExit(std::chrono::milliseconds limit) {
    // The first status is kept for later calls; a wait that timed out may be repeated.
    if (!exitStatus_) exitStatus_ = waitForChildExit(child_, limit);
    return exitStatus_;
}

}  // namespace sim_testing
