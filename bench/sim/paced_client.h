// A client at the link's pace (a command every 5 ms after each reply) on
// a thread of its own, counting its replies and keeping its longest gap
// between two of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "protocol/packets.h"
#include "tests/support/raw_client.h"

class PacedClient {
public:
    static constexpr auto kLinkPause = std::chrono::milliseconds(5);

    explicit PacedClient(std::uint16_t port, bool video = false) : thread_([this, port, video] { run(port, video); }) {}
    ~PacedClient() {
        stop_ = true;
        thread_.join();
    }
    long replies() const { return replies_.load(); }
    // The longest gap since the last call, in milliseconds, counting the wait
    // for a reply still to come.
    double takeLongestGapMs() {
        const long long waiting = microsecondsNow() - lastReplyUs_.load();
        return static_cast<double>(std::max(longestGapUs_.exchange(0), waiting)) / 1000.0;
    }

private:
    static long long microsecondsNow() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void run(std::uint16_t port, bool video) {
        const net::socket_t fd = sim_testing::loggedInSocket(port);
        if (fd == net::kNoSocket) return;
        std::vector<std::uint8_t> buffer(wire::kReplyMaxSize);
        std::uint8_t command[wire::kCommandSize];
        wire::writeCommand(command, {.requestCode = video ? wire::kRequestVideo : wire::kRequestNone});
        lastReplyUs_ = microsecondsNow();
        while (!stop_.load()) {
            if (!net::sendAll(fd, command, sizeof command) || sim_testing::receiveReplyInto(fd, buffer.data()) == 0)
                break;
            wire::writeCommand(command, {});
            const long long now = microsecondsNow();
            const long long gap = now - lastReplyUs_.exchange(now);
            long long longest = longestGapUs_.load();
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
    std::thread thread_;
};
