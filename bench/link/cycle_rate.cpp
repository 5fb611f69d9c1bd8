// The link's cycle rate against a running server, beside its goal: at least
// 0.90 of one cycle per (5 ms pause + round trip). Built for Windows as well,
// where the pause rests on the high-resolution timer.
//   cycle_rate PORT [SECONDS] [HOST]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "botlink/botlink.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: cycle_rate PORT [SECONDS] [HOST]\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string host = argc > 3 ? argv[3] : "127.0.0.1";
    const std::wstring wideHost(host.begin(), host.end());
    if (Connect(L"Rate", L"1", wideHost.c_str(), port, 0) != BOT_SUCCESS) {
        std::fprintf(stderr, "cycle_rate: cannot connect to %s:%u\n", host.c_str(), port);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up
    BotLinkInfo info{};
    info.size = sizeof info;
    GetLinkInfo(&info);
    const std::uint64_t firstReply = info.replies;
    const auto start = std::chrono::steady_clock::now();
    double roundTripSum = 0;
    int samples = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        GetLinkInfo(&info);
        roundTripSum += info.roundTripUs;
        ++samples;
    }
    GetLinkInfo(&info);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CloseConnection();
    const double rate = static_cast<double>(info.replies - firstReply) / elapsed;
    const double roundTripMs = samples > 0 ? roundTripSum / samples / 1000.0 : 0.0;
    const double goal = 0.90 * 1000.0 / (5.0 + roundTripMs);
    std::printf("cycle rate %.1f /s, round trip %.3f ms, goal %.1f /s (0.90 x 1/(5 ms + round trip)): %s\n", rate,
                roundTripMs, goal, rate >= goal ? "met" : "missed");
    return rate >= goal ? 0 : 1;
}
