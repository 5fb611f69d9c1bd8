// What running a child to its end means on every platform: its pipe read
// until it ends or the limit passes, then the child reaped or killed.
#include "tests/support/child_process.h"

#include <algorithm>

namespace sim_testing {

using namespace std::chrono_literals;

RunResult collectRun(const Child& child, std::chrono::milliseconds limit, void (*kill)(const Child&)) {
    RunResult result;
    const auto until = std::chrono::steady_clock::now() + limit;
    const auto left = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()),
                        0ms);
    };
    char buffer[4096];
    std::ptrdiff_t got = 0;
    while (got >= 0 && left() > 0ms) {
        got = readOutput(child.output, buffer, sizeof buffer, std::min<std::chrono::milliseconds>(left(), 1s));
        if (got > 0) result.output.append(buffer, static_cast<std::size_t>(got));
    }
    closeOutput(child.output);
    if (const std::optional<int> status = waitForChildExit(child, left())) {
        result.status = *status;
        return result;
    }
    kill(child);
    waitForChildExit(child, 10s);
    result.output += "\n[killed: still running after " + std::to_string(limit.count()) + " ms]\n";
    return result;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments, Streams streams,
                     std::chrono::milliseconds limit) {
    return collectRun(spawnProgram(program, arguments, streams == Streams::outputAndError), limit, killChild);
}

Child spawnBotsim(const std::vector<std::string>& arguments, bool withStandardError) {
    return spawnProgram(BOTSIM_PATH, arguments, withStandardError);
}

}  // namespace sim_testing
