// The exchange thread against its callers, at the moments that matter: a
// request posted while a reply is on its way, callers waiting for the next
// cycle, and readers of the counters and the latest reply while they are
// written.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include "link/link_info.h"
#include "link/reply_snapshot.h"
#include "tests/link/link_fixture.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;
using RacesTest = LinkTest;

// Every reply that answers nothing carries a stray grant, and the server takes
// its time over each; a request posted while such a reply is on its way has
// not gone out, so the grant is not its answer: bot 0 is refused every time.
TEST_F(RacesTest, AStrayGrantNeverAnswersARequestNotYetSent) {
    FakeServer server(serveReplies([](int, const Command& command) {
        std::this_thread::sleep_for(20ms);
        return withStatus(command.requestCode == wire::kRequestBotBase + 0 ? wire::status::kBotHeldByOther
                                                                           : wire::status::kBotGranted);
    }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    for (int i = 0; i < 20; ++i) {
        // Posted just after a command without a request arrived: its reply is on its way.
        const std::size_t seen = server.commands().size();
        ASSERT_TRUE(waitUntil([&] { return server.commands().size() > seen; }, 5s, "the next command"));
        ASSERT_EQ(RequestBot(0), BOT_REFUSED_HELD_BY_OTHER) << "request " << i << " took a stray grant";
    }
}

// Each reply wakes the callers waiting for it: twenty cycles, each a few
// milliseconds, take nowhere near one wait's limit.
TEST_F(RacesTest, WaitForCycleWakesOnEveryReply) {
    FakeServer server(serveReplies([](int, const Command&) { return withStatus(0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    std::uint64_t cycle = 0;
    ASSERT_EQ(WaitForCycle(0, 5000, &cycle), BOT_SUCCESS);
    const auto started = Clock::now();
    for (int i = 0; i < 20; ++i) {
        const std::uint64_t after = cycle;
        ASSERT_EQ(WaitForCycle(after, 5000, &cycle), BOT_SUCCESS) << "wait " << i;
        ASSERT_GT(cycle, after) << "wait " << i << " returned no new cycle";
        ASSERT_LT(Clock::now() - started, 2s) << "wait " << i << " was not woken by its reply";
    }
}

// A writer in a tight loop keeps bytes received = 204 x replies; a reader
// must never see one without the other.
TEST(CountersRace, AReaderNeverMixesTwoWrites) {
    constexpr std::size_t kReplySize = 204;
    LinkCounters counters;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const Clock::time_point now = Clock::now();
        const auto until = now + 500ms;
        while (Clock::now() < until)
            for (int i = 0; i < 100; ++i) counters.countReply(now, now, kReplySize);
        writing = false;
    });
    long reads = 0;
    long mixed = 0;
    while (writing) {
        const LinkCounters::Values values = counters.read();
        mixed += values.bytesReceived != kReplySize * values.replies;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
}

// A publication held half-done (its first step taken, not its last): a reader
// waits for it to complete and then reads the new reply whole.
TEST(SnapshotRace, AReaderWaitsForAPublicationHalfDone) {
    std::uint8_t first[wire::kReplyFixedSize] = {};
    std::uint8_t second[wire::kReplyFixedSize];
    std::fill(std::begin(second), std::end(second), 0xAB);
    ReplySnapshot snapshot;
    snapshot.publish(first);
    snapshot.beginPublish(second);
    std::atomic<bool> returned{false};
    std::uint8_t seen[wire::kReplyFixedSize] = {};
    std::thread reader([&] {
        snapshot.read(0, sizeof seen, seen);
        returned = true;
    });
    EXPECT_FALSE(pollUntil([&] { return returned.load(); }, 200ms)) << "the reader returned during a publication";
    snapshot.endPublish();
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }, 5s, "the reader, once the publication completed"));
    reader.join();
    EXPECT_TRUE(std::equal(std::begin(seen), std::end(seen), std::begin(second)));
}

}  // namespace
}  // namespace testing_support
