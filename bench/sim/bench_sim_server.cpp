// Replies per second that botsim serves to 1, 4 and 9 clients that ask as
// fast as they can, and to 9 clients that pause 5 ms like the link does; the
// server thread's CPU time per reply and in per cent of one core.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/server.h"
#include "tests/support/loopback_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::connectLoopback;
using testing_support::receiveExactly;

// One client: logs in, then exchanges until told to stop; counts replies.
void client(std::uint16_t port, std::chrono::microseconds pause, const std::atomic<bool>& stop,
            std::atomic<long>& replies) {
    const int fd = connectLoopback(port);
    if (fd < 0) return;
    std::uint8_t buffer[wire::kReplyMaxSize];
    std::uint8_t login[wire::kLoginSize] = {};
    wire::storeU16(login, wire::kLoginSize);
    std::uint8_t command[wire::kCommandSize] = {};
    wire::storeU16(command, wire::kCommandSize);
    if (!receiveExactly(fd, buffer, wire::kGreetingSize) || send(fd, login, sizeof login, 0) != sizeof login) return;
    while (!stop.load(std::memory_order_relaxed)) {
        if (send(fd, command, sizeof command, 0) != sizeof command) break;
        if (!receiveExactly(fd, buffer, 2) || !receiveExactly(fd, buffer + 2, wire::loadU16(buffer) - 2u)) break;
        ++replies;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    close(fd);
}

double threadCpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void serveClients(benchmark::State& state, std::chrono::microseconds pause) {
    const int clients = static_cast<int>(state.range(0));
    std::FILE* quiet = std::fopen("/dev/null", "w");
    EventLog log(quiet);
    Server server(ServerOptions{0, false, false}, log);
    std::thread serving([&] { server.run(); });
    clockid_t serverClock;
    pthread_getcpuclockid(serving.native_handle(), &serverClock);

    std::atomic<bool> stop{false};
    std::atomic<long> replies{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) threads.emplace_back(client, server.port(), pause, std::cref(stop), std::ref(replies));
    std::this_thread::sleep_for(300ms);  // all logged in and running

    for (auto _ : state) {
        const long repliesBefore = replies.load();
        const double cpuBefore = threadCpuSeconds(serverClock);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(3s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = threadCpuSeconds(serverClock) - cpuBefore;
        const long served = replies.load() - repliesBefore;
        state.SetIterationTime(seconds);
        state.counters["replies_per_s"] = static_cast<double>(served) / seconds;
        state.counters["per_client_per_s"] = static_cast<double>(served) / seconds / clients;
        state.counters["server_cpu_us_per_reply"] = served ? cpu / static_cast<double>(served) * 1e6 : 0.0;
        state.counters["server_cpu_percent"] = cpu / seconds * 100.0;
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    server.stop();
    serving.join();
    std::fclose(quiet);
}

void BM_RepliesNoPause(benchmark::State& state) { serveClients(state, 0us); }
void BM_RepliesFiveMsPause(benchmark::State& state) { serveClients(state, 5ms); }

BENCHMARK(BM_RepliesNoPause)->Arg(1)->Arg(4)->Arg(9)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RepliesFiveMsPause)->Arg(9)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
