// Long work on botsim's serving thread, seen by a client at the link's pace:
// its longest wait between two replies while the control channel runs ten
// steps of 100000, and while the first video client joins on a track of 1000
// pieces. Serving in slices keeps it at a few milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/sim/paced_client.h"
#include "bench/sim/running_server.h"
#include "net/socket.h"
#include "protocol/packets.h"
#include "tests/support/raw_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void BM_PacedClientBesideTenLongSteps(benchmark::State& state) {
    RunningServer server;
    PacedClient paced(server.port());
    std::this_thread::sleep_for(300ms);
    std::string lines;
    for (int i = 0; i < 10; ++i)
        lines += R"({"cmd": "step", "count": 100000})"
                 "\n";
    for (auto _ : state) {
        paced.takeLongestGapMs();
        const auto start = Clock::now();
        const std::size_t answers = server.control(lines, 10).size();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["longest_gap_ms"] = paced.takeLongestGapMs();
        state.counters["answers"] = static_cast<double>(answers);
    }
}

// A track of 1000 short bends in the default arena.
ServerOptions thousandPieceTrack(int width, int height) {
    ServerOptions options = RunningServer::anyPort();
    options.scenario.arena.layout.start = {1500.0, 1000.0};
    options.scenario.arena.layout.segments.clear();
    // Even pieces get 0.4 and odd ones -0.4, 500 of each, so the bends cancel out instead of
    // winding the track into a circle.
    for (int i = 0; i < 1000; ++i) options.scenario.arena.layout.segments.push_back({100.0, i % 2 ? -0.4 : 0.4});
    options.scenario.video.width = width;
    options.scenario.video.height = height;
    return options;
}

void BM_PacedClientBesideTheFirstVideoClientOnAThousandPieceTrack(benchmark::State& state) {
    const auto start = Clock::now();
    RunningServer server(thousandPieceTrack(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    const double startSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    PacedClient paced(server.port());
    std::this_thread::sleep_for(300ms);
    for (auto _ : state) {
        paced.takeLongestGapMs();
        // Created after the reset, so its joining falls inside the measured second; the paced
        // client never asks for video, which leaves this one the first to do so.
        PacedClient video(server.port(), true);
        std::this_thread::sleep_for(1s);
        state.SetIterationTime(1.0);
        state.counters["longest_gap_ms"] = paced.takeLongestGapMs();
        // A count of 0 would mean that the gap was measured without any video being served.
        state.counters["video_replies"] = static_cast<double>(video.replies());
        state.counters["start_s"] = startSeconds;
    }
}

BENCHMARK(BM_PacedClientBesideTenLongSteps)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// One iteration only: in a second one, on the same server, the video client would no longer be the
// first.
BENCHMARK(BM_PacedClientBesideTheFirstVideoClientOnAThousandPieceTrack)
    ->ArgNames({"width", "height"})
    ->Args({360, 240})
    ->Args({1920, 1080})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
