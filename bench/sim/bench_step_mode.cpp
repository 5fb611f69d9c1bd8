// A controller written as a loop, in step mode with no pause, against botsim
// in lock-step: how long the example track takes from the first step to
// the stop on the red mark (goal: under 0.5 s for about 1730 cycles, some
// 35 times real time). Each run starts botsim afresh; the figures are the
// median, the least and the most of the runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/sim/running_server.h"
#include "botlink/botlink.h"

namespace {

constexpr int kRuns = 7;
constexpr std::uint64_t kMostCycles = 20000;  // a run that never stops is reported, not waited for
constexpr double kGoalSeconds = 0.5;

std::uint8_t red(std::uint32_t colour) { return static_cast<std::uint8_t>(colour >> 24); }
std::uint8_t green(std::uint32_t colour) { return static_cast<std::uint8_t>(colour >> 16); }
std::uint8_t blue(std::uint32_t colour) { return static_cast<std::uint8_t>(colour >> 8); }

struct Run {
    bool stopped = false;
    std::uint64_t cycles = 0;
    double seconds = 0.0;
};

// The example's rule: each wheel goes forward while the sensor on its own
// side sees green and backs up while it does not; on the red mark, stop.
Run followTheTrack() {
    ServerOptions options = RunningServer::anyPort();
    options.lockstep = true;
    RunningServer botsim(options);
    Run run;
    if (Connect(L"Bench", L"1", L"127.0.0.1", botsim.port(), 0) != BOT_SUCCESS || RequestBot(0) != BOT_SUCCESS) {
        char detail[256] = "";
        BotLastErrorDetail(detail, sizeof detail);
        std::fprintf(stderr, "cannot connect: %s\n", detail);
        CloseConnection();
        return run;
    }
    std::uint64_t cycle = 0, first = 0;
    const auto started = std::chrono::steady_clock::now();
    for (std::uint64_t step = 0; step < kMostCycles; ++step) {
        const std::uint32_t left = GetPhotoSensorValue(0, 0), right = GetPhotoSensorValue(0, 1);
        const bool onMark = (red(left) == 255 || red(right) == 255) && blue(right) == 0;
        if (onMark) Drive(0, 0, 0);
        else Drive(0, static_cast<std::int8_t>(green(right) ? 1 : -1), static_cast<std::int8_t>(green(left) ? 1 : -1));
        if (BotStep(5000, &cycle) != BOT_SUCCESS) break;
        if (step == 0) first = cycle;
        if (onMark) {
            run.stopped = true;
            break;
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.cycles = cycle - first;
    CloseConnection();
    return run;
}

}  // namespace

int main() {
    BotSetStepMode(1);
    BotSetPause(0);
    std::vector<double> seconds;
    std::uint64_t cycles = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Run run = followTheTrack();
        if (!run.stopped) {
            std::printf("run %d did not stop on the mark after %llu cycles\n", i + 1,
                        static_cast<unsigned long long>(run.cycles));
            return 1;
        }
        if (i > 0 && run.cycles != cycles)
            std::printf("run %d took %llu cycles, not %llu\n", i + 1, static_cast<unsigned long long>(run.cycles),
                        static_cast<unsigned long long>(cycles));
        cycles = run.cycles;
        seconds.push_back(run.seconds);
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("step mode, no pause, example track: %llu cycles (%.1f s of world time) in %.3f s wall"
                " (least %.3f, most %.3f; %.0fx real time); goal under %.1f s: %s\n",
                static_cast<unsigned long long>(cycles), static_cast<double>(cycles) * 0.01, median, seconds.front(),
                seconds.back(), static_cast<double>(cycles) * 0.01 / median, kGoalSeconds,
                median < kGoalSeconds ? "met" : "missed");
    return 0;
}
