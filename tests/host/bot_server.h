// A scripted bot server for host and example tests: its replies carry the
// sensor colours and positions a test sets, and it answers every request with
// the status the test chooses. Runs on a free loopback port.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/support/fake_server.h"
#include "tests/support/wait_until.h"

namespace host_testing {

using namespace std::chrono_literals;
using testing_support::BotState;
using testing_support::Command;
using testing_support::FakeConnection;
using testing_support::FakeServer;
using testing_support::Reply;

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

class BotServer {
public:
    // Time between looks at what the server saw: each look copies every command so far.
    static constexpr std::chrono::milliseconds kPollEvery{2};

    BotServer() : server_([this](FakeConnection& connection) { serve(connection); }) {}

    std::uint16_t port() const { return server_.port(); }

    void setSensor(int bot, int sensor, Rgb colour) {
        std::lock_guard lock(mutex_);
        auto& channels = bots_[bot].sensors[sensor];
        channels[0] = colour.red;
        channels[1] = colour.green;
        channels[2] = colour.blue;
    }
    void setPosition(int bot, std::int32_t x, std::int32_t y, float angle) {
        std::lock_guard lock(mutex_);
        bots_[bot].x = x;
        bots_[bot].y = y;
        bots_[bot].angle = angle;
    }
    // The status of the reply to a command that carries a request (3: granted).
    void setRequestAnswer(std::uint8_t status) {
        std::lock_guard lock(mutex_);
        requestAnswer_ = status;
    }

    std::vector<Command> commands() const { return server_.commands(); }
    std::size_t commandCount() const { return server_.commands().size(); }
    std::vector<testing_support::Login> logins() const { return server_.logins(); }

    // Waits until a command with index >= from satisfies test; its index.
    std::optional<std::size_t> waitForCommand(std::size_t from, const std::function<bool(const Command&)>& test,
                                              std::chrono::milliseconds limit = 10s) const {
        std::optional<std::size_t> found;
        const auto look = [&] {
            const std::vector<Command> seen = server_.commands();
            for (std::size_t i = from; i < seen.size() && !found; ++i) {
                if (test(seen[i])) found = i;
            }
            return found.has_value();
        };
        return testing_support::pollUntil(look, limit, kPollEvery) ? found : std::nullopt;
    }
    // Waits until count more commands than now have arrived.
    bool waitForCycles(std::size_t count, std::chrono::milliseconds limit = 10s) const {
        std::size_t target = commandCount() + count;
        return waitForCommand(
                   target - 1, [](const Command&) { return true; }, limit)
            .has_value();
    }

private:
    void serve(FakeConnection& connection) {
        if (!connection.handshake()) return;
        connection.replyLoop([this](int, const Command& command) -> std::optional<Reply> {
            std::lock_guard lock(mutex_);
            Reply reply;
            std::copy(bots_.begin(), bots_.end(), reply.bots);
            reply.status = command.requestCode != 0 ? requestAnswer_ : 0;
            return reply;
        });
    }

    mutable std::mutex mutex_;
    std::array<BotState, 8> bots_{};
    std::uint8_t requestAnswer_ = 3;
    FakeServer server_;  // last: stops before the state above goes
};

// Waits until condition holds; false after limit.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    return testing_support::pollUntil(condition, limit, BotServer::kPollEvery);
}

}  // namespace host_testing
