// The example connects to localhost:3000, always. This relay listens there and
// joins each connection, one after the other, to a scripted server on its
// free port. Tests that use it run in a network of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"

namespace host_testing {

constexpr std::uint16_t kExamplePort = 3000;

// A listening socket on 127.0.0.1:port, or kNoSocket with the reason in error.
inline net::socket_t listenOn(std::uint16_t port, std::string& error) {
    try {
        return net::listenOn(port);
    } catch (const std::runtime_error& failure) {
        error = std::string(failure.what()) + ": another program listens there";
        return net::kNoSocket;
    }
}

// True when nothing listens on port (a test that wants "no server" checks it).
inline bool portIsFree(std::uint16_t port, std::string& error) {
    const net::socket_t listener = listenOn(port, error);
    net::closeSocket(listener);
    return listener != net::kNoSocket;
}

class PortRelay {
public:
    PortRelay(std::uint16_t listenPort, std::uint16_t targetPort) : target_(targetPort) {
        listener_ = listenOn(listenPort, error_);
        if (listener_ != net::kNoSocket) thread_ = std::thread([this] { run(); });
    }
    ~PortRelay() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        net::closeSocket(listener_);
    }
    PortRelay(const PortRelay&) = delete;
    PortRelay& operator=(const PortRelay&) = delete;

    bool listening() const { return listener_ != net::kNoSocket; }
    const std::string& error() const { return error_; }

private:
    // Short waits, so that a stopping relay is noticed.
    static constexpr int kPollMs = 20;

    void run() {
        while (!stopping_) {
            if (!net::waitReadable(listener_, std::chrono::milliseconds(kPollMs))) continue;
            const net::socket_t client = net::acceptClient(listener_, net::Mode::Blocking).socket;
            if (client == net::kNoSocket) continue;
            const net::socket_t server = net::connectLoopback(target_);
            if (server != net::kNoSocket) pump(client, server);
            net::closeSocket(server);
            net::closeSocket(client);
        }
    }

    // Copies both ways until either side closes.
    void pump(net::socket_t a, net::socket_t b) {
        net::Poller poller;
        poller.add(a, 0, net::Poller::Interest::Read);
        poller.add(b, 1, net::Poller::Interest::Read);
        std::vector<net::Poller::Event> ready;
        char buffer[16384];
        while (!stopping_) {
            poller.wait(ready, 2, kPollMs);
            for (const net::Poller::Event& event : ready) {
                const net::socket_t from = event.key == 0 ? a : b;
                const net::socket_t to = event.key == 0 ? b : a;
                const std::ptrdiff_t n = net::receiveSome(from, buffer, sizeof buffer);
                if (n <= 0 || !net::sendAll(to, buffer, static_cast<std::size_t>(n))) return;
            }
        }
    }

    std::uint16_t target_;
    net::socket_t listener_ = net::kNoSocket;
    std::string error_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace host_testing
