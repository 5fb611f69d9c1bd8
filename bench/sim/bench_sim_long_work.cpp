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

#include "bench/sim/running_server.h"
#include "net/socket.h"
#include "protocol/packets.h"
#include "tests/support/raw_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLinkPause = 5ms;

// A client at the link's pace that keeps its longest gap between replies.
class PacedClient {
public:
    // With video set, only the first command asks for video; the exchanges after it are the same
    // for both kinds of client.
    explicit PacedClient(std::uint16_t port, bool video = false) : thread_([this, port, video] { run(port, video); }) {}
    // The flag is read only between exchanges, so the join waits out a reply and pause in
    // progress. Declared after the server in both benchmarks, a client is joined before the server
    // goes.
    ~PacedClient() {
        stop_ = true;
        thread_.join();
    }
    long replies() const { return replies_.load(); }
    // The longest gap since the last call, in milliseconds, counting the wait
    // for a reply still to come.
    double takeLongestGapMs() {
        // A stalled client has recorded no gap yet, so the open wait competes with the recorded
        // one: 6 ms recorded and 40 ms since the last reply gives 40.
        const long long waiting = microsecondsNow() - lastReplyUs_.load();
        return static_cast<double>(std::max(longestGapUs_.exchange(0), waiting)) / 1000.0;
    }

private:
    static long long microsecondsNow() {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    }

    void run(std::uint16_t port, bool video) {
        const net::socket_t fd = net::connectLoopback(port);
        if (fd == net::kNoSocket) return;
        std::vector<std::uint8_t> buffer(wire::kReplyMaxSize);
        std::uint8_t login[wire::kLoginSize];
        wire::writeLogin(login, wire::makeLogin("", ""));
        std::uint8_t command[wire::kCommandSize];
        if (!net::receiveExactly(fd, buffer.data(), wire::kGreetingSize) || !net::sendAll(fd, login, sizeof login)) return;
        wire::writeCommand(command, {.requestCode = video ? wire::kRequestVideo : wire::kRequestNone});
        // Restarting the clock here keeps connecting and login out of the first gap.
        lastReplyUs_ = microsecondsNow();
        while (!stop_.load()) {
            // After a failed exchange lastReplyUs_ stands still, so a dropped client shows up as
            // an ever-growing gap.
            if (!net::sendAll(fd, command, sizeof command) || sim_testing::receiveReplyInto(fd, buffer.data()) == 0)
                break;
            wire::writeCommand(command, {});
            const long long now = microsecondsNow();
            // Measured from reply to reply, the gap includes the 5 ms pause: an exchange of 0.3 ms
            // reads as about 5.3 ms.
            const long long gap = now - lastReplyUs_.exchange(now);
            long long longest = longestGapUs_.load();
            // takeLongestGapMs may zero the maximum between the load and the exchange. The failed
            // exchange then reloads `longest`, and a gap of 9000 is stored over the 0 instead of
            // being lost.
            while (gap > longest && !longestGapUs_.compare_exchange_weak(longest, gap)) {}
            ++replies_;
            std::this_thread::sleep_for(kLinkPause);
        }
        net::closeSocket(fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> replies_{0};
    std::atomic<long long> longestGapUs_{0};
    std::atomic<long long> lastReplyUs_{microsecondsNow()};
    // Declared last because the thread starts in the constructor and uses the atomics above, which
    // must be initialized first.
    std::thread thread_;
};

void BM_PacedClientBesideTenLongSteps(benchmark::State& state) {
    RunningServer server;
    PacedClient paced(server.port());
    std::this_thread::sleep_for(300ms);
    std::string lines;
    for (int i = 0; i < 10; ++i) lines += R"({"cmd": "step", "count": 100000})" "\n";
    for (auto _ : state) {
        // The result is dropped: the call only clears gaps from the warm-up.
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
