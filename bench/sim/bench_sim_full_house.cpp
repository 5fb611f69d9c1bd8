// How long a well-behaved newcomer waits to be served while quiet
// connections hold places in botsim: from its connect to its first reply
// (greeting, login, one command and its answer), beside 1000 connections
// that log in and send a command every 9 s, and in a house kept full by
// connections that come back whenever they are dropped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/sim/running_server.h"
#include "tests/support/crowd.h"
#include "net/socket.h"
#include "protocol/packets.h"
#include "tests/support/raw_client.h"

namespace {

using namespace std::chrono_literals;
using sim_testing::Crowd;

constexpr int kNewcomers = 20;

// Milliseconds from connect to the first reply; negative when not served.
double serveNewcomer(std::uint16_t port) {
    const auto start = std::chrono::steady_clock::now();
    const net::socket_t fd = sim_testing::loggedInSocket(port);
    if (fd == net::kNoSocket) return -1.0;
    std::uint8_t buffer[wire::kReplyMaxSize];
    std::uint8_t command[wire::kCommandSize];
    wire::writeCommand(command, {});
    const bool served = net::sendAll(fd, command, sizeof command) && sim_testing::receiveReplyInto(fd, buffer) > 0;
    const auto end = std::chrono::steady_clock::now();
    net::closeSocket(fd);
    return served ? std::chrono::duration<double, std::milli>(end - start).count() : -1.0;
}

// range 0: the crowd's size (0: every place); range 1: 1 when it logs in
// and sends a command every 9 s, 0 when it never logs in.
void BM_NewcomerBesideQuietConnections(benchmark::State& state) {
    RunningServer server;
    const std::size_t size = state.range(0) ? static_cast<std::size_t>(state.range(0)) : server.maxClients();
    const auto manner = state.range(1) ? Crowd::Manner::CommandEveryNineSeconds : Crowd::Manner::NeverLogsIn;
    Crowd crowd(server.port(), size, manner);
    crowd.keepFull();
    for (auto _ : state) {
        std::vector<double> waits;
        int unserved = 0;
        for (int i = 0; i < kNewcomers; ++i) {
            const double wait = serveNewcomer(server.port());
            if (wait < 0) ++unserved;
            else waits.push_back(wait);
            std::this_thread::sleep_for(50ms);
        }
        std::sort(waits.begin(), waits.end());
        state.counters["places"] = static_cast<double>(server.maxClients());
        state.counters["quiet_connections"] = static_cast<double>(size);
        state.counters["newcomers_unserved"] = unserved;
        state.counters["median_ms"] = waits.empty() ? 0.0 : waits[waits.size() / 2];
        state.counters["max_ms"] = waits.empty() ? 0.0 : waits.back();
        state.counters["crowd_dropped"] = static_cast<double>(crowd.dropped());
    }
}

BENCHMARK(BM_NewcomerBesideQuietConnections)
    ->ArgNames({"quiet", "logged_in"})
    ->Args({1000, 1})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
