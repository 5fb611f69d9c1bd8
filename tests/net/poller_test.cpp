// The Poller: of hundreds of watched sockets it reports exactly those that
// are ready, no more than asked for, with the keys they were added with;
// removed and closed sockets are forgotten; a Wakeup ends a wait from
// another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "tests/net/loopback_pair.h"

namespace {

using namespace std::chrono_literals;
using net_testing::LoopbackPair;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPairs = 300;
constexpr std::uint64_t kKeyBase = 1000;  // keys unlike the sockets' own numbers

// Every key reported ready for reading within a few waits, until `expected` are seen.
std::set<std::uint64_t> readableKeys(net::Poller& poller, std::size_t expected, std::size_t maxEvents = kPairs) {
    std::set<std::uint64_t> keys;
    std::vector<net::Poller::Event> ready;
    const auto until = Clock::now() + 5s;
    while (keys.size() < expected && Clock::now() < until) {
        poller.wait(ready, maxEvents, 100);
        for (const net::Poller::Event& event : ready)
            if (event.readable) keys.insert(event.key);
    }
    // One more short wait: nothing else may turn up.
    poller.wait(ready, maxEvents, 50);
    for (const net::Poller::Event& event : ready)
        if (event.readable) keys.insert(event.key);
    return keys;
}

class PollerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < kPairs; ++i) {
            pairs_.push_back(std::make_unique<LoopbackPair>());
            ASSERT_TRUE(poller_.add(pairs_[i]->server, kKeyBase + i, net::Poller::Interest::Read)) << "pair " << i;
        }
    }
    void send(std::size_t pair) { ASSERT_TRUE(net::sendAll(pairs_[pair]->client, "x", 1)); }

    net::Poller poller_;
    std::vector<std::unique_ptr<LoopbackPair>> pairs_;
};

TEST_F(PollerTest, ReportsExactlyTheSocketsWithBytes) {
    std::set<std::uint64_t> expected;
    for (std::size_t i = 0; i < kPairs; i += 7) {
        send(i);
        expected.insert(kKeyBase + i);
    }
    EXPECT_EQ(readableKeys(poller_, expected.size()), expected);
}

TEST_F(PollerTest, ReportsNoMoreThanMaxEventsAtOnce) {
    for (std::size_t i = 0; i < kPairs; ++i) send(i);
    std::vector<net::Poller::Event> ready;
    poller_.wait(ready, 10, 5000);
    EXPECT_GE(ready.size(), 1u);
    EXPECT_LE(ready.size(), 10u);
}

TEST_F(PollerTest, WaitsItsTimeoutWhenNothingIsReady) {
    std::vector<net::Poller::Event> ready{{1, true, true}};
    const auto started = Clock::now();
    poller_.wait(ready, kPairs, 200);
    const auto waited = Clock::now() - started;
    EXPECT_TRUE(ready.empty()) << "a stale event was left";
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 5s);
}

TEST_F(PollerTest, APeerThatClosesShowsReadable) {
    for (std::size_t i = 0; i < kPairs; i += 10) {
        net::closeSocket(pairs_[i]->client);
        pairs_[i]->client = net::kNoSocket;
    }
    EXPECT_EQ(readableKeys(poller_, kPairs / 10).size(), kPairs / 10);
}

TEST_F(PollerTest, InterestNothingAndWriteAreHeld) {
    send(0);
    send(1);
    poller_.change(pairs_[0]->server, kKeyBase + 0, net::Poller::Interest::Nothing);
    poller_.change(pairs_[2]->server, kKeyBase + 2, net::Poller::Interest::Write);
    std::vector<net::Poller::Event> ready;
    std::set<std::uint64_t> readable, writable;
    for (int round = 0; round < 3; ++round) {
        poller_.wait(ready, kPairs, 100);
        for (const net::Poller::Event& event : ready) {
            if (event.readable) readable.insert(event.key);
            if (event.writable) writable.insert(event.key);
        }
    }
    EXPECT_EQ(readable, (std::set<std::uint64_t>{kKeyBase + 1}));
    EXPECT_EQ(writable, (std::set<std::uint64_t>{kKeyBase + 2}));
}

// Sockets removed and closed while the others stay watched: the rest are
// still reported, and a new socket, perhaps with a closed one's number, is
// reported under its own key.
TEST_F(PollerTest, SocketsRemovedAndClosedAreForgotten) {
    for (std::size_t i = 0; i < kPairs; i += 2) {
        poller_.remove(pairs_[i]->server);
        net::closeSocket(pairs_[i]->server);
        pairs_[i]->server = net::kNoSocket;
    }
    std::set<std::uint64_t> expected;
    for (std::size_t i = 1; i < kPairs; i += 2) {
        send(i);
        expected.insert(kKeyBase + i);
    }
    LoopbackPair newcomer;
    constexpr std::uint64_t kNewKey = 7;
    ASSERT_TRUE(poller_.add(newcomer.server, kNewKey, net::Poller::Interest::Read));
    ASSERT_TRUE(net::sendAll(newcomer.client, "x", 1));
    expected.insert(kNewKey);
    EXPECT_EQ(readableKeys(poller_, expected.size()), expected);
}

TEST(Wakeup, EndsAWaitFromAnotherThreadAndDrains) {
    net::Poller poller;
    net::Wakeup wakeup;
    constexpr std::uint64_t kWakeKey = 1;
    ASSERT_TRUE(poller.add(wakeup.readEnd(), kWakeKey, net::Poller::Interest::Read));
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        wakeup.wake();
    });
    std::vector<net::Poller::Event> ready;
    const auto started = Clock::now();
    poller.wait(ready, 4, 10000);
    waker.join();
    EXPECT_LT(Clock::now() - started, 5s) << "the wake did not end the wait";
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].key, kWakeKey);

    wakeup.drain();
    poller.wait(ready, 4, 50);
    EXPECT_TRUE(ready.empty()) << "still ready after drain";
}

}  // namespace
