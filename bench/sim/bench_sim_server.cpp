// Replies per second that botsim serves and the server thread's CPU time, in
// per cent of one core: to 1, 4 and 9 clients that ask as fast as they can
// and to 9 that pause 5 ms like the link does; to 64 clients at the link's
// pace without video and with video on; and to 2 such clients alone, then
// beside 62 video clients, with the process's peak memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/sim/running_server.h"
#include "net/socket.h"
#include "protocol/packets.h"
#include "tests/support/raw_client.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPhase = 3s;
constexpr auto kLinkPause = 5ms;

// One client: logs in, then exchanges until told to stop, pausing between
// exchanges; counts replies and the time from each command sent to its
// whole reply. Starts video once `video` is set.
struct ClientControl {
    std::atomic<bool> stop{false};
    std::atomic<bool> video{false};
    std::atomic<long> replies{0};
    std::atomic<long long> waitedNanoseconds{0};
};

void client(std::uint16_t port, std::chrono::microseconds pause, ClientControl& control) {
    const net::socket_t fd = sim_testing::loggedInSocket(port);
    if (fd == net::kNoSocket) return;
    std::vector<std::uint8_t> buffer(wire::kReplyMaxSize);
    std::uint8_t command[wire::kCommandSize];
    bool videoOn = false;
    while (!control.stop.load(std::memory_order_relaxed)) {
        const bool startVideo = !videoOn && control.video.load(std::memory_order_relaxed);
        wire::writeCommand(command, {.requestCode = startVideo ? wire::kRequestVideo : wire::kRequestNone});
        videoOn = videoOn || startVideo;
        const auto sent = std::chrono::steady_clock::now();
        if (!net::sendAll(fd, command, sizeof command)) break;
        if (sim_testing::receiveReplyInto(fd, buffer.data()) == 0) break;
        control.waitedNanoseconds +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - sent).count();
        ++control.replies;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    net::closeSocket(fd);
}

long statusKilobytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    long value = -1;
    while (status >> word) {
        if (word == key) {
            status >> value;
            break;
        }
        status.ignore(1 << 12, '\n');
    }
    return value;
}

// Replies per second to a group of clients over one phase, how long each
// waited for its reply, and the server's CPU in the phase.
struct Phase {
    double seconds;
    double cpuSeconds;
    long replies;
    long long waitedNanoseconds;
    double perSecond() const { return static_cast<double>(replies) / seconds; }
    double cpuPercent() const { return cpuSeconds / seconds * 100.0; }
    double microsecondsPerReply() const {
        return replies ? static_cast<double>(waitedNanoseconds) / 1e3 / replies : 0.0;
    }
};

Phase measure(const RunningServer& server, const ClientControl& group) {
    const long repliesBefore = group.replies.load();
    const long long waitedBefore = group.waitedNanoseconds.load();
    const double cpuBefore = server.cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kPhase);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, server.cpuSeconds() - cpuBefore, group.replies.load() - repliesBefore,
            group.waitedNanoseconds.load() - waitedBefore};
}

// The paced clients' 99th percentile of reply time inside botsim (clients
// 1 and 2, the first to connect), the larger of the two, in microseconds.
double pacedReplyP99InBotsim(const RunningServer& server) {
    const std::vector<std::string> answer = server.control(R"({"cmd": "state"})"
                                                           "\n",
                                                           1);
    if (answer.empty()) return -1.0;
    const nlohmann::json state = nlohmann::json::parse(answer[0]);  // outlives the loop over its clients
    double p99 = 0.0;
    for (const auto& client : state["clients"])
        if (client["id"] <= 2) p99 = std::max(p99, client["reply_us_p99"].get<double>());
    return p99;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class ClientGroup {
public:
    ClientGroup(std::uint16_t port, int count, std::chrono::microseconds pause) {
        for (int i = 0; i < count; ++i) threads_.emplace_back(client, port, pause, std::ref(control));
    }
    ~ClientGroup() {
        control.stop = true;
        for (std::thread& thread : threads_) thread.join();
    }
    ClientControl control;

private:
    std::vector<std::thread> threads_;
};

void serveClients(benchmark::State& state, std::chrono::microseconds pause) {
    const int clients = static_cast<int>(state.range(0));
    RunningServer server;
    ClientGroup group(server.port(), clients, pause);
    std::this_thread::sleep_for(300ms);  // all logged in and running
    for (auto _ : state) {
        const Phase phase = measure(server, group.control);
        state.SetIterationTime(phase.seconds);
        state.counters["replies_per_s"] = phase.perSecond();
        state.counters["per_client_per_s"] = phase.perSecond() / clients;
        state.counters["server_cpu_us_per_reply"] =
            phase.replies ? phase.cpuSeconds / static_cast<double>(phase.replies) * 1e6 : 0.0;
        state.counters["server_cpu_percent"] = phase.cpuPercent();
    }
}

void BM_RepliesNoPause(benchmark::State& state) { serveClients(state, 0us); }
void BM_RepliesFiveMsPause(benchmark::State& state) { serveClients(state, kLinkPause); }

// Clients at the link's pace without video, then as many with video on,
// taking turns over five rounds; the medians, so that a busy moment of the
// machine in one phase does not decide the figures.
void BM_PacedClientsWithoutAndWithVideo(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    constexpr int kRounds = 5;
    RunningServer server;
    const auto phase = [&](bool video) {
        ClientGroup group(server.port(), clients, kLinkPause);
        group.control.video = video;
        std::this_thread::sleep_for(500ms);  // all logged in and running, video started
        return measure(server, group.control);
    };
    for (auto _ : state) {
        std::vector<double> cpuWithout, cpuWith, rateWithout, rateWith;
        double seconds = 0.0;
        for (int round = 0; round < kRounds; ++round) {
            const Phase plain = phase(false);
            const Phase video = phase(true);
            cpuWithout.push_back(plain.cpuPercent());
            cpuWith.push_back(video.cpuPercent());
            rateWithout.push_back(plain.perSecond() / clients);
            rateWith.push_back(video.perSecond() / clients);
            seconds += plain.seconds + video.seconds;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_percent_without_video"] = median(cpuWithout);
        state.counters["cpu_percent_with_video"] = median(cpuWith);
        state.counters["per_client_per_s_without_video"] = median(rateWithout);
        state.counters["per_client_per_s_with_video"] = median(rateWith);
    }
}

// Two clients at the link's pace, alone, then beside video clients that
// ask as fast as they can (range 1 = 0) or at the link's pace too (1);
// three rounds, medians. A paced client's cycle is its wait for the reply,
// where the server's sharing shows, and its pause, which stretches when the
// clients' own threads find the machine's cores busy.
void BM_PacedClientsBesideVideoClients(benchmark::State& state) {
    const int videoClients = static_cast<int>(state.range(0));
    const auto videoPause = state.range(1) ? std::chrono::microseconds(kLinkPause) : 0us;
    constexpr int kRounds = 3;
    RunningServer server;
    ClientGroup paced(server.port(), 2, kLinkPause);
    std::this_thread::sleep_for(300ms);
    for (auto _ : state) {
        std::vector<double> alone, beside, kept, waitAlone, waitBeside, videoRate, cpu, p99InBotsim;
        double seconds = 0.0;
        for (int round = 0; round < kRounds; ++round) {
            const Phase quiet = measure(server, paced.control);
            ClientGroup video(server.port(), videoClients, videoPause);
            video.control.video = true;
            std::this_thread::sleep_for(300ms);
            const long videoRepliesBefore = video.control.replies.load();
            const Phase busy = measure(server, paced.control);
            p99InBotsim.push_back(pacedReplyP99InBotsim(server));
            alone.push_back(quiet.perSecond() / 2);
            beside.push_back(busy.perSecond() / 2);
            kept.push_back(busy.perSecond() / quiet.perSecond());
            waitAlone.push_back(quiet.microsecondsPerReply());
            waitBeside.push_back(busy.microsecondsPerReply());
            videoRate.push_back(static_cast<double>(video.control.replies.load() - videoRepliesBefore) / busy.seconds /
                                videoClients);
            cpu.push_back(busy.cpuPercent());
            seconds += quiet.seconds + busy.seconds;
        }
        state.SetIterationTime(seconds);
        state.counters["paced_per_s_alone"] = median(alone);
        state.counters["paced_per_s_beside_video"] = median(beside);
        state.counters["paced_rate_kept"] = median(kept);
        state.counters["paced_reply_wait_us_alone"] = median(waitAlone);
        state.counters["paced_reply_wait_us_beside_video"] = median(waitBeside);
        state.counters["paced_reply_p99_us_in_botsim"] = median(p99InBotsim);
        state.counters["video_client_per_s"] = median(videoRate);
        state.counters["server_cpu_percent"] = median(cpu);
        state.counters["peak_resident_MB"] = static_cast<double>(statusKilobytes("VmHWM:")) / 1024.0;
    }
}

BENCHMARK(BM_RepliesNoPause)->Arg(1)->Arg(4)->Arg(9)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RepliesFiveMsPause)->Arg(9)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PacedClientsWithoutAndWithVideo)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PacedClientsBesideVideoClients)
    ->ArgNames({"video_clients", "video_paced"})
    ->Args({62, 0})
    ->Args({62, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
