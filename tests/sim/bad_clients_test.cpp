// Clients that send garbage, wrong lengths, too little or nothing, or vanish
// mid-exchange, are dropped in bounded time, while a good client beside them
// is served throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/support/botsim_process.h"
#include "tests/support/raw_client.h"

namespace {

using namespace sim_testing;

// Writes length over the first two bytes after the fill, so the length a packet claims and the
// bytes really sent are set apart: packet(66, 30, 0) claims 66 and carries 30. size must be at
// least 2 to hold the length.
Bytes packet(std::uint16_t length, std::size_t size, std::uint8_t fill) {
    Bytes bytes(size, fill);
    wire::storeU16(bytes.data(), length);
    return bytes;
}

struct Misbehaviour {
    std::string name;
    bool logsIn;                              // logs in properly first
    std::function<void(RawClient&)> act;      // then does this
    std::chrono::milliseconds droppedWithin;  // and is dropped within this
};

TEST(BadClientsTest, AreDroppedWhileAGoodClientIsServed) {
    BotsimProcess botsim({"--port", "0"});

    // The good client exchanges all through the test and must never wait long.
    std::atomic<bool> done{false};
    std::atomic<int> goodCycles{0};
    std::atomic<bool> goodFailed{false};
    // The first failed login, missing reply or nonzero status sets goodFailed and ends this
    // thread; the main thread looks at the flag after the join.
    std::thread good([&] {
        RawClient client(botsim.port(), 5s);
        if (!client.logIn("Good", "1")) return goodFailed.store(true);
        while (!done) {
            const auto reply = client.exchange();
            if (!reply || reply->status() != 0) return goodFailed.store(true);
            ++goodCycles;
            // At 5 ms a pause there are at most 200 cycles a second, so the more than 100 demanded
            // at the end take at least half a second of steady serving.
            std::this_thread::sleep_for(5ms);
        }
    });

    const Bytes goodCommand = packet(wire::kCommandSize, wire::kCommandSize, 0);
    const std::vector<Misbehaviour> cases = {
        {"garbage instead of a login", false,
         [](RawClient& c) {
             // Cases that do not log in take the 20 bytes of the greeting themselves. The length
             // sent here, 0x4142, is 16706 in decimal, the number looked for in the log at the
             // end.
             c.receive(20);
             c.send(packet(0x4142, 66, 0x5A));
         },
         5s},
        {"login of length 65", false,
         [](RawClient& c) {
             c.receive(20);
             c.send(packet(65, 66, 0));
         },
         5s},
        {"login of length 0", false,
         [](RawClient& c) {
             c.receive(20);
             c.send(packet(0, 66, 0));
         },
         5s},
        {"command of length 13", true, [](RawClient& c) { c.send(packet(13, 13, 0)); }, 5s},
        {"command of length 65535", true, [](RawClient& c) { c.send(packet(0xFFFF, 12, 0xFF)); }, 5s},
        {"command of length 1", true, [](RawClient& c) { c.send(packet(1, 2, 0)); }, 5s},
        {"silence before the login", false, [](RawClient&) {}, 15s},
        {"half a login, then silence", false,
         [](RawClient& c) {
             c.receive(20);
             // 36 of the 66 bytes claimed do not come, so what ends this connection has to be a
             // time limit, not a wrong length.
             c.send(packet(66, 30, 0));
         },
         15s},
        {"silence after the login", true, [](RawClient&) {}, 20s},
        {"half a command, then silence", true, [](RawClient& c) { c.send(packet(12, 5, 0)); }, 20s},
        {"reset while its reply is on the way", true,
         [&](RawClient& c) {
             c.send(goodCommand);
             c.reset();
         },
         5s},
        {"close right after the greeting", false,
         [](RawClient& c) {
             c.receive(20);
             c.close();
         },
         5s},
    };

    std::vector<std::thread> bad;
    // Each thread writes its own element, which needs no lock. With bool the vector would pack
    // neighbours into one byte and the threads would race.
    std::vector<int> dropped(cases.size(), 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // i is captured by value because the loop moves on while the thread runs; cases and
        // dropped outlive the threads, which are joined below.
        bad.emplace_back([&, i] {
            RawClient client(botsim.port());
            // A login that fails leaves dropped[i] at 0, which the check below reports under the
            // case's name.
            if (cases[i].logsIn && !client.logIn("Bad", "1")) return;
            cases[i].act(client);
            dropped[i] = client.closedByServer(cases[i].droppedWithin) ? 1 : 0;
        });
    }
    // The bad clients are joined before done is set, so the good client keeps exchanging for as
    // long as one of them is still at work.
    for (std::thread& thread : bad) thread.join();
    done = true;
    good.join();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A client that closed its own end cannot watch the server do so. These cases are known by
        // how their names begin, so a new case named "reset..." or "close..." is left out of the
        // check too.
        const bool closedHere = cases[i].name.rfind("reset", 0) == 0 || cases[i].name.rfind("close", 0) == 0;
        if (!closedHere) {
            EXPECT_EQ(dropped[i], 1) << cases[i].name;
        }
    }
    EXPECT_FALSE(goodFailed.load()) << botsim.output();
    EXPECT_GT(goodCycles.load(), 100);
    // Every bad client has left, and the server still takes new ones.
    RawClient late(botsim.port());
    ASSERT_TRUE(late.logIn("Late", "1"));
    const auto reply = late.exchange({}, wire::kRequestBotBase);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 3);
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(dropped: sent a packet of length 16706 where 66 belongs)"), 1s));
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(dropped: no login in time)"), 1s));
    EXPECT_TRUE(botsim.waitForLine(std::regex(R"(dropped: silent too long)"), 1s));
}

}  // namespace
