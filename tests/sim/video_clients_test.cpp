// Many clients with video on, as they load one server thread: every frame
// is encoded once for all of them, so the work of a frame does not grow
// with the clients that watch it; and however few of them a round serves,
// each of them, and each client beside them, is served on and on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "sim/game/video_sender.h"
#include "tests/support/botsim_process.h"
#include "tests/support/raw_client.h"
#include "tests/support/wait_until.h"

namespace {

using namespace sim_testing;

// A client that starts video and collects every whole frame it receives.
void watch(std::uint16_t port, const std::atomic<bool>& stop, std::vector<Bytes>& frames) {
    RawClient client(port);
    if (!client.logIn("Viewer", "1")) return;
    const auto started = client.exchange({}, wire::kRequestVideo);
    if (!started || started->status() != wire::status::kVideoStarted) return;
    Bytes frame;
    while (!stop) {
        const auto reply = client.exchange();
        if (!reply) return;
        if (reply->type() != wire::kTypeVideoChunk) continue;
        frame.insert(frame.end(), reply->payload(), reply->payload() + reply->payloadSize());
        if (reply->payloadSize() < wire::kMaxPayload) frames.push_back(std::exchange(frame, {}));
    }
}

TEST(VideoClientsTest, ShareOneEncodingOfEachFrame) {
    // Lock-step: the world moves only with the pacer's exchanges, so the
    // frames that can be due are counted in its steps.
    BotsimProcess botsim({"--port", "0", "--lockstep"});
    RawClient pacer(botsim.port());
    ASSERT_TRUE(pacer.logIn("Pacer", "1"));
    ASSERT_EQ(pacer.exchange({}, wire::kRequestBotBase)->status(), wire::status::kBotGranted);

    constexpr int kViewers = 8;
    std::atomic<bool> stop{false};
    std::vector<std::vector<Bytes>> frames(kViewers);
    std::vector<std::thread> viewers;
    for (int i = 0; i < kViewers; ++i) viewers.emplace_back(watch, botsim.port(), std::cref(stop), std::ref(frames[i]));
    const auto viewersStarted = [&] {
        const std::vector<std::string> lines = botsim.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("started video") != std::string::npos; });
    };
    ASSERT_TRUE(testing_support::waitUntil([&] { return viewersStarted() >= kViewers; }, 20s, "every viewer's video"))
        << botsim.output();
    ASSERT_EQ(viewersStarted(), kViewers);

    // Bot 0 turns on the spot, so every step changes the picture.
    constexpr int kSteps = 200;
    for (int step = 0; step < kSteps; ++step) {
        ASSERT_TRUE(pacer.exchange({0x38}));
        std::this_thread::sleep_for(5ms);
    }
    stop = true;
    for (std::thread& viewer : viewers) viewer.join();

    std::set<Bytes> distinct;
    for (int i = 0; i < kViewers; ++i) {
        EXPECT_GE(frames[i].size(), 10u) << "viewer " << i;
        distinct.insert(frames[i].begin(), frames[i].end());
    }
    // One frame every four steps, and the one before the first step.
    EXPECT_LE(distinct.size(), static_cast<std::size_t>(kSteps / video::kStepsPerFrame + 2));
}

// Clients with and without video that never pause: a round serves only a
// few of the video clients, but never always the same ones, and never none.
// What is shown is that no client is left behind, not how fast they go: on
// a loaded machine (or under Wine) rounds come slowly, so the wait is long
// and ends as soon as every client has its replies.
TEST(VideoClientsTest, EveryClientThatNeverPausesIsServedOnAndOn) {
    BotsimProcess botsim({"--port", "0"});
    constexpr int kClients = 32;  // every other one with video: more than a round serves
    constexpr long kReplies = 100;
    std::vector<std::atomic<long>> replies(kClients);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            RawClient client(botsim.port());
            if (!client.logIn("Client" + std::to_string(i), "1")) return;
            if (i % 2 == 1) {
                const auto started = client.exchange({}, wire::kRequestVideo);
                if (!started || started->status() != wire::status::kVideoStarted) return;
            }
            while (!stop && client.exchange()) ++replies[i];
        });
    const auto everyClientServed = [&] {
        return std::all_of(replies.begin(), replies.end(),
                           [](const std::atomic<long>& count) { return count >= kReplies; });
    };
    testing_support::waitUntil(everyClientServed, 90s, "every client served 100 times");
    stop = true;
    for (std::thread& client : clients) client.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_GE(replies[i], kReplies) << "client " << i << (i % 2 ? " with video" : " without video");
}

}  // namespace
