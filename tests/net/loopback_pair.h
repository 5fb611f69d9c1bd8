// Two ends of one TCP connection on loopback, closed at the end of a test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "net/socket.h"

namespace net_testing {

// A listener on a free loopback port.
class Listener {
public:
    Listener() : socket_(net::listenOn(0)) {}
    ~Listener() { net::closeSocket(socket_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    net::socket_t socket() const { return socket_; }
    std::uint16_t port() const { return net::localPort(socket_); }
    // The next client, once one waits (at most 10 s).
    net::Accepted accept(net::Mode mode) const {
        if (!net::waitReadable(socket_, std::chrono::seconds(10))) return {};
        return net::acceptClient(socket_, mode);
    }

private:
    net::socket_t socket_;
};

struct LoopbackPair {
    explicit LoopbackPair(net::Mode serverMode = net::Mode::Blocking) {
        const Listener listener;
        client = net::connectLoopback(listener.port());
        server = listener.accept(serverMode).socket;
        if (client == net::kNoSocket || server == net::kNoSocket) throw std::runtime_error("no loopback connection");
    }
    ~LoopbackPair() {
        net::closeSocket(client);
        net::closeSocket(server);
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    net::socket_t client = net::kNoSocket;
    net::socket_t server = net::kNoSocket;
};

}  // namespace net_testing
