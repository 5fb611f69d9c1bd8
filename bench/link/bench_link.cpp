// The link's cost, side by side with the least a client could do:
//  - CPU time per exchange cycle against a bare loop that only sends 12 bytes,
//    receives 204 and sleeps 5 ms, each on a server of its own;
//  - cycles per second against 1 / (5 ms pause + loopback round trip), and
//    how late a lone 5 ms sleep ends, which bounds every client's rate;
//  - heap allocations per steady cycle;
//  - CPU time per cycle with the recording on against off, in the same run,
//    with replies as large as video makes them;
//  - how soon WaitForCycle wakes its caller after a reply has arrived;
//  - nanoseconds per query and per GetLinkInfo while replies are being
//    published (Google Benchmark).
#include <benchmark/benchmark.h>

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "botlink/botlink.h"
#include "protocol/packets.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/fake_server.h"
#include "net/socket.h"

using namespace std::chrono_literals;
using testing_support::FakeConnection;
using testing_support::FakeServer;

namespace {

constexpr int kWarmUp = 50;
constexpr int kCycles = 1000;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

FakeServer::Script answerEverything(std::size_t payload = 0) {
    return [payload](FakeConnection& connection) {
        if (!connection.handshake()) return;
        testing_support::Reply reply;
        reply.payload.assign(payload, 0x5A);
        connection.replyLoop([&](int, const testing_support::Command&) { return reply; });
    };
}

struct Measure {
    double cpuPerCycle;  // seconds
    double cyclesPerSecond;
};

// The bare client: its own socket, the handshake by hand, then the plain cycle.
class BareClient {
public:
    explicit BareClient(std::uint16_t port) : socket_(net::connectLoopback(port)) {
        std::uint8_t greeting[wire::kGreetingSize];
        net::receiveExactly(socket_, greeting, sizeof greeting);
        std::uint8_t login[wire::kLoginSize];
        wire::writeLogin(login, wire::makeLogin("", ""));
        net::sendAll(socket_, login, sizeof login);
    }
    ~BareClient() { net::closeSocket(socket_); }

    void cycle(bool pause) {
        std::uint8_t command[wire::kCommandSize];
        wire::writeCommand(command, {});
        net::sendAll(socket_, command, sizeof command);
        net::receiveExactly(socket_, reply_, sizeof reply_);
        if (pause) std::this_thread::sleep_for(5ms);
    }

private:
    net::socket_t socket_;
    std::uint8_t reply_[wire::kReplyFixedSize];
};

Measure measureBare(std::uint16_t port, bool pause, int cycles) {
    BareClient client(port);
    for (int i = 0; i < kWarmUp; ++i) client.cycle(pause);
    const double cpu = threadCpuSeconds();
    const double wall = wallSeconds();
    for (int i = 0; i < cycles; ++i) client.cycle(pause);
    return {(threadCpuSeconds() - cpu) / cycles, cycles / (wallSeconds() - wall)};
}

// How much later than asked a 5 ms sleep ends on this machine, on a thread
// whose timer slack is as small as the exchange thread's: the part of the
// cycle that no client can save.
double sleepOvershootSeconds(int sleeps) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const double start = wallSeconds();
    for (int i = 0; i < sleeps; ++i) std::this_thread::sleep_for(5ms);
    return (wallSeconds() - start) / sleeps - 0.005;
}

struct LinkProbe {
    std::atomic<int> cycle{0};
    double cpuStart = 0, cpuEnd = 0, wallStart = 0, wallEnd = 0, processStart = 0, processEnd = 0;
    long allocationsStart = 0, allocationsEnd = 0;
};

// The exchange thread's CPU per cycle, or with processCpuPerCycle the whole
// process's (every thread: the recorder's writer, and the test server's).
Measure measureLink(std::uint16_t port, long& allocationsPerCycle, const char* recording = nullptr,
                    double* processCpuPerCycle = nullptr) {
    LinkProbe probe;
    SetCycleHook(
        [](void* context) {
            auto& p = *static_cast<LinkProbe*>(context);
            const int cycle = ++p.cycle;
            if (cycle == kWarmUp) {
                allocation_counter::countThisThread(true);
                p.allocationsStart = allocation_counter::counted();
                p.cpuStart = threadCpuSeconds();
                p.processStart = processCpuSeconds();
                p.wallStart = wallSeconds();
            } else if (cycle == kWarmUp + kCycles) {
                p.cpuEnd = threadCpuSeconds();
                p.processEnd = processCpuSeconds();
                p.wallEnd = wallSeconds();
                p.allocationsEnd = allocation_counter::counted();
                allocation_counter::countThisThread(false);
            }
        },
        &probe);
    if (recording && BotRecordStart(recording) != BOT_SUCCESS) {
        std::fprintf(stderr, "bench_link: cannot record to %s\n", recording);
        std::exit(1);
    }
    if (Connect(L"Bench", L"1", L"127.0.0.1", port, 0) != BOT_SUCCESS) {
        std::fprintf(stderr, "bench_link: cannot connect to the test server\n");
        std::exit(1);
    }
    while (probe.cycle <= kWarmUp + kCycles) std::this_thread::sleep_for(10ms);
    CloseConnection();
    SetCycleHook(nullptr, nullptr);
    if (recording) BotRecordStop();
    if (processCpuPerCycle) *processCpuPerCycle = (probe.processEnd - probe.processStart) / kCycles;
    allocationsPerCycle = (probe.allocationsEnd - probe.allocationsStart) / kCycles;
    return {(probe.cpuEnd - probe.cpuStart) / kCycles, kCycles / (probe.wallEnd - probe.wallStart)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Bare loop and link run at the same time, each against its own server, and
// with them a thread that only sleeps, so that whatever else the machine does
// touches all three alike; the medians of the
// rounds are compared.
void compareCycles() {
    constexpr int kRounds = 7;
    FakeServer bareServer(answerEverything());
    FakeServer linkServer(answerEverything());
    const Measure roundTrip = measureBare(bareServer.port(), false, 5000);
    std::vector<double> bareCpu, linkCpu, bareRate, linkRate, overshoots;
    long allocations = 0;
    for (int round = 0; round < kRounds; ++round) {
        Measure bare{};
        std::thread bareThread([&] { bare = measureBare(bareServer.port(), true, kCycles); });
        double overshoot = 0;
        std::thread sleepThread([&] { overshoot = sleepOvershootSeconds(kCycles); });
        long roundAllocations = 0;
        const Measure link = measureLink(linkServer.port(), roundAllocations);
        bareThread.join();
        sleepThread.join();
        overshoots.push_back(overshoot);
        bareCpu.push_back(bare.cpuPerCycle);
        linkCpu.push_back(link.cpuPerCycle);
        bareRate.push_back(bare.cyclesPerSecond);
        linkRate.push_back(link.cyclesPerSecond);
        allocations = std::max(allocations, roundAllocations);
    }
    const double overshoot = median(overshoots);
    const double limit = 1.0 / (0.005 + 1.0 / roundTrip.cyclesPerSecond);

    std::printf("exchange cycle: medians of %d rounds of %d cycles each; bare loop, link and a lone 5 ms sleep\n"
                "side by side, each client on its own loopback server\n",
                kRounds, kCycles);
    std::printf("  loopback round trip            %8.1f us\n", 1e6 / roundTrip.cyclesPerSecond);
    std::printf("  CPU per cycle: bare loop       %8.2f us\n", median(bareCpu) * 1e6);
    std::printf("  CPU per cycle: link            %8.2f us   ratio %.3f (goal <= 1.10)\n", median(linkCpu) * 1e6,
                median(linkCpu) / median(bareCpu));
    std::printf("  cycles/s: limit 1/(5ms+rtt)    %8.1f\n", limit);
    std::printf("  5 ms sleep ends late by        %8.1f us   (a client that sleeps 5 ms: ratio <= %.3f)\n",
                overshoot * 1e6, 1.0 / (0.005 + overshoot + 1.0 / roundTrip.cyclesPerSecond) / limit);
    std::printf("  cycles/s: bare loop            %8.1f   ratio %.3f\n", median(bareRate), median(bareRate) / limit);
    std::printf("  cycles/s: link                 %8.1f   ratio %.3f (goal >= 0.98)\n", median(linkRate),
                median(linkRate) / limit);
    std::printf("  heap allocations per cycle     %8ld   (goal 0)\n\n", allocations);
}

// The link with the recording off and on, round after round in the same run,
// each reply carrying a full video chunk, so the recorder copies and writes
// the most a cycle can bring.
void compareRecording() {
    constexpr int kRounds = 5;
    const std::string path = "/tmp/bench_link_recording_" + std::to_string(getpid()) + ".pcapng";
    FakeServer server(answerEverything(wire::kMaxPayload));
    std::vector<double> offCpu, onCpu, offProcess, onProcess;
    long allocations = 0;
    for (int round = 0; round < kRounds; ++round) {
        double process = 0;
        long roundAllocations = 0;
        offCpu.push_back(measureLink(server.port(), roundAllocations, nullptr, &process).cpuPerCycle);
        offProcess.push_back(process);
        onCpu.push_back(measureLink(server.port(), roundAllocations, path.c_str(), &process).cpuPerCycle);
        onProcess.push_back(process);
        allocations = std::max(allocations, roundAllocations);
    }
    std::remove(path.c_str());
    std::printf("recording: medians of %d rounds of %d cycles each, replies of %zu bytes, off and on alternately\n",
                kRounds, kCycles, wire::kReplyMaxSize);
    std::printf("  CPU per cycle, exchange thread: off %8.2f us  on %8.2f us  ratio %.3f (goal <= 1.15)\n",
                median(offCpu) * 1e6, median(onCpu) * 1e6, median(onCpu) / median(offCpu));
    std::printf("  CPU per cycle, whole process:   off %8.2f us  on %8.2f us  ratio %.3f\n"
                "    (the writer thread and the test server's thread included)\n",
                median(offProcess) * 1e6, median(onProcess) * 1e6, median(onProcess) / median(offProcess));
    std::printf("  heap allocations per cycle, recording on: %ld   (goal 0)\n\n", allocations);
}

std::uint64_t steadyNowNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A caller that waits for every cycle: the time from the reply's arrival (the
// moment the exchange thread had it whole, GetLinkInfo's lastReplyNs) to the
// waiter running again, and from the server's send of the reply.
void wakeLatency() {
    std::vector<std::atomic<std::uint64_t>> sentAtNs(kWarmUp + kCycles + 100);
    FakeServer server([&sentAtNs](FakeConnection& connection) {
        if (!connection.handshake()) return;
        const testing_support::Reply reply;
        connection.replyLoop([&](int cycle, const testing_support::Command&) {
            if (static_cast<std::size_t>(cycle) < sentAtNs.size()) sentAtNs[cycle] = steadyNowNs();
            return reply;
        });
    });
    if (Connect(L"Bench", L"1", L"127.0.0.1", server.port(), 0) != BOT_SUCCESS) {
        std::fprintf(stderr, "bench_link: cannot connect to the test server\n");
        std::exit(1);
    }
    std::vector<double> fromArrival, fromSend;
    std::uint64_t cycle = 0;
    while (fromArrival.size() < static_cast<std::size_t>(kCycles)) {
        if (WaitForCycle(cycle, 1000, &cycle) != BOT_SUCCESS) break;
        const std::uint64_t woken = steadyNowNs();
        BotLinkInfo info{};
        info.size = sizeof info;
        GetLinkInfo(&info);
        // Only a wake-up for exactly the reply it waited for is timed.
        if (info.replies != cycle || cycle <= static_cast<std::uint64_t>(kWarmUp)) continue;
        fromArrival.push_back(static_cast<double>(woken - info.lastReplyNs) * 1e-3);
        fromSend.push_back(static_cast<double>(woken - sentAtNs[cycle - 1]) * 1e-3);
    }
    CloseConnection();
    if (fromArrival.empty()) {
        std::fprintf(stderr, "bench_link: WaitForCycle woke for no reply\n");
        std::exit(1);
    }
    std::sort(fromArrival.begin(), fromArrival.end());
    std::printf("WaitForCycle: %zu cycles, a caller waiting for each reply\n", fromArrival.size());
    std::printf("  woken after the reply arrived  %8.1f us median, %.1f us at 90 %% (goal: median <= 200 us)\n",
                median(fromArrival), fromArrival[fromArrival.size() * 9 / 10]);
    std::printf("  woken after the server sent it %8.1f us median\n\n", median(fromSend));
}

// Queries while the exchange thread publishes every reply the server sends.
class QueryFixture : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        server_ = std::make_unique<FakeServer>(answerEverything());
        Connect(L"Bench", L"1", L"127.0.0.1", server_->port(), 0);
    }
    void TearDown(const benchmark::State&) override {
        CloseConnection();
        server_.reset();
    }

private:
    std::unique_ptr<FakeServer> server_;
};

BENCHMARK_F(QueryFixture, GetXPos)(benchmark::State& state) {
    std::uint16_t bot = 0;
    for (auto _ : state) benchmark::DoNotOptimize(GetXPos(bot++));
}

BENCHMARK_F(QueryFixture, GetPhotoSensorValue)(benchmark::State& state) {
    std::uint8_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetPhotoSensorValue(i, i));
        ++i;
    }
}

BENCHMARK_F(QueryFixture, GetAngle)(benchmark::State& state) {
    std::uint16_t bot = 0;
    for (auto _ : state) benchmark::DoNotOptimize(GetAngle(bot++));
}

BENCHMARK_F(QueryFixture, GetLinkInfo)(benchmark::State& state) {
    BotLinkInfo info{};
    for (auto _ : state) {
        info.size = sizeof info;
        benchmark::DoNotOptimize(GetLinkInfo(&info));
        benchmark::DoNotOptimize(info.replies);
    }
}

}  // namespace

int main(int argc, char** argv) {
    compareCycles();
    compareRecording();
    wakeLatency();
    std::printf("queries while replies are published (goal: under 100 ns, no waiting)\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
