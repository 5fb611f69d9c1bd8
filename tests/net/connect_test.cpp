// Connecting within a limit: a refusal comes back at once, a listener that
// takes no more connections leaves the connect to its limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "net/socket.h"
#include "tests/net/loopback_pair.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::uint32_t loopback() {
    std::uint32_t address = 0;
    net::parseDottedIPv4("127.0.0.1", address);
    return address;
}

// Sockets opened by a case, closed at its end.
struct Sockets {
    ~Sockets() {
        for (net::socket_t socket : all) net::closeSocket(socket);
    }
    net::socket_t open() {
        all.push_back(net::openStream());
        return all.back();
    }
    std::vector<net::socket_t> all;
};

TEST(Connect, ReachesAListener) {
    const net_testing::Listener listener;
    Sockets sockets;
    const net::socket_t socket = sockets.open();
    ASSERT_NE(socket, net::kNoSocket);
    EXPECT_TRUE(net::connectWithin(socket, loopback(), listener.port(), 5s));
    ASSERT_TRUE(net::sendAll(socket, "x", 1)) << "the socket is blocking and usable after the connect";
}

TEST(Connect, ARefusalReturnsLongBeforeTheLimit) {
    std::uint16_t closedPort;
    {
        const net_testing::Listener listener;  // a port that nobody listens on once it is closed
        closedPort = listener.port();
    }
    Sockets sockets;
    const net::socket_t socket = sockets.open();
    const auto started = Clock::now();
    EXPECT_FALSE(net::connectWithin(socket, loopback(), closedPort, 30s));
    EXPECT_LT(Clock::now() - started, 15s) << "a refusal waited for the limit";
    EXPECT_EQ(net::connectLoopback(closedPort), net::kNoSocket);
}

// A listener that accepts nothing takes connections until its backlog is
// full; the next connect then hears nothing and must give up at its limit.
TEST(Connect, TimesOutAtItsLimitWhenTheListenerTakesNoMore) {
    constexpr auto kLimit = 300ms;
    const net_testing::Listener listener;
    const std::size_t most = std::min<std::size_t>(net::raiseDescriptorLimit() - 64, 20000);
    Sockets sockets;
    for (std::size_t i = 0; i < most; ++i) {
        const net::socket_t socket = sockets.open();
        if (socket == net::kNoSocket) break;
        const auto started = Clock::now();
        if (net::connectWithin(socket, loopback(), listener.port(), kLimit)) continue;
        const auto waited = Clock::now() - started;
        if (waited < kLimit / 2) GTEST_SKIP() << "connect " << i << " failed at once, not at its limit";
        EXPECT_LT(waited, kLimit + 5s) << "connect " << i << " waited far past its limit";
        return;
    }
    GTEST_SKIP() << "the listener's backlog took all " << sockets.all.size()
                 << " connections: no time-out can be provoked on loopback here";
}

}  // namespace
