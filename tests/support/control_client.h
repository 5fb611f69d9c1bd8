// A connection to botsim's control channel: request lines out, answer lines
// in, each receive bounded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>

#include "net/socket.h"
#include "tests/support/botsim_process.h"
#include "tests/support/wait_until.h"

namespace sim_testing {

using Json = nlohmann::json;

// The control channel's port, from botsim's line that announces it.
inline std::uint16_t controlPortOf(BotsimProcess& botsim) {
    const auto line = botsim.waitForLine(std::regex(R"(control channel on 127\.0\.0\.1:(\d+))"));
    if (!line) throw std::runtime_error("no control channel:\n" + botsim.output());
    return static_cast<std::uint16_t>(std::stoi((*line)[1]));
}

class Control {
public:
    explicit Control(std::uint16_t port) : socket_(net::connectLoopback(port)) {
        if (socket_ == net::kNoSocket || !net::setReceiveLimit(socket_, std::chrono::seconds(10)))
            throw std::runtime_error("cannot connect to the control channel");
    }
    ~Control() { net::closeSocket(socket_); }
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Sends text as it is (one or more lines, each ending in a newline).
    bool send(const std::string& text) { return net::sendAll(socket_, text.data(), text.size()); }
    // The next answer line, without its newline; empty when none came within 10 s.
    std::string receiveLine() {
        std::size_t end;
        while ((end = pending_.find('\n')) == std::string::npos) {
            char buffer[4096];
            const std::ptrdiff_t got = net::receiveSome(socket_, buffer, sizeof buffer);
            if (got <= 0) return "";
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
        std::string answer = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return answer;
    }
    std::string askLine(const std::string& line) { return send(line + "\n") ? receiveLine() : ""; }
    Json ask(const Json& request) {
        const std::string answer = askLine(request.dump());
        return answer.empty() ? Json() : Json::parse(answer);
    }
    void expectOk(const Json& request) {
        const Json answer = ask(request);
        EXPECT_EQ(answer.value("ok", false), true) << request.dump() << " -> " << answer.dump();
    }
    // True once botsim has closed the connection (end of stream or reset) within limit.
    bool closedWithin(std::chrono::milliseconds limit) {
        return testing_support::pollUntil(
            [&] {
                char buffer[4096];
                const std::ptrdiff_t got =
                    net::receiveWithin(socket_, buffer, sizeof buffer, std::chrono::milliseconds(50));
                return got == net::kClosed || got == net::kFailed;
            },
            limit);
    }

private:
    net::socket_t socket_;
    std::string pending_;
};

}  // namespace sim_testing
