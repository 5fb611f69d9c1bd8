// A steady exchange cycle allocates nothing: every heap allocation made on the
// exchange thread between two cycle hooks is counted.
#include <cstdio>
#include <string>

#include "tests/link/link_fixture.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

TEST_F(LinkTest, SteadyCyclesAllocateNothing) {
    std::atomic<int> cycles{0};
    SetCycleHook(
        [](void* context) {
            const int cycle = ++*static_cast<std::atomic<int>*>(context);
            allocation_counter::countThisThread(cycle >= 10 && cycle < 210);  // 200 cycles after warm-up
            Drive(0, static_cast<std::int8_t>(cycle % 8), 1);
            GetPhotoSensorValue(0, 1);
            BotLinkInfo info{};
            info.size = sizeof info;
            GetLinkInfo(&info);
        },
        &cycles);
    FakeServer server(serveReplies([](int cycle, const Command&) { return withStatus(cycle % 7 == 3 ? 9 : 0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    // A caller waits for every cycle, so each cycle wakes a waiter.
    std::uint64_t cycle = 0;
    while (cycles < 215) ASSERT_EQ(WaitForCycle(cycle, 1000, &cycle), BOT_SUCCESS);
    CloseConnection();
    EXPECT_EQ(allocation_counter::counted(), 0);
}

// Recording adds no allocation to a cycle: the queue's slots are made when
// the recording starts. Replies of every size go through it.
TEST_F(LinkTest, SteadyCyclesWhileRecordingAllocateNothing) {
    const std::string path = ::testing::TempDir() + "allocation-recording.pcapng";
    std::atomic<int> cycles{0};
    SetCycleHook(
        [](void* context) {
            const int cycle = ++*static_cast<std::atomic<int>*>(context);
            allocation_counter::countThisThread(cycle >= 10 && cycle < 210);
        },
        &cycles);
    FakeServer server(serveReplies([](int cycle, const Command&) {
        Reply reply;
        reply.payload.assign(static_cast<std::size_t>(cycle * 997) % (wire::kMaxPayload + 1), 0x5A);
        return reply;
    }));
    ASSERT_EQ(BotRecordStart(path.c_str()), BOT_SUCCESS);
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    std::uint64_t cycle = 0;
    while (cycles < 215) ASSERT_EQ(WaitForCycle(cycle, 1000, &cycle), BOT_SUCCESS);
    CloseConnection();
    BotRecordStop();
    std::remove(path.c_str());
    EXPECT_EQ(allocation_counter::counted(), 0);
}

// A set-up announcing the largest picture, then plain replies: what the
// exchange thread allocates for it is the decoder's own state, not the
// hundreds of megabytes the picture would take once frames arrive.
TEST_F(LinkTest, AVideoSetUpAloneCostsNoPictureMemory) {
    constexpr int kSetUpCycle = 20;
    std::atomic<int> cycles{0};
    SetCycleHook(
        [](void* context) {
            const int cycle = ++*static_cast<std::atomic<int>*>(context);
            allocation_counter::countThisThread(cycle >= kSetUpCycle - 5 && cycle < kSetUpCycle + 10);
        },
        &cycles);
    FakeServer server(serveReplies(
        [](int cycle, const Command&) { return cycle == kSetUpCycle ? videoSetupReply(8192, 8192) : withStatus(0); }));
    const long long before = allocation_counter::bytesCounted();
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return cycles >= kSetUpCycle + 15; }, 10s, "15 cycles after the video set-up"));
    CloseConnection();
    ASSERT_EQ(linkState().video.width, 8192);  // the set-up was taken
    const long long bytes = allocation_counter::bytesCounted() - before;
    const long long picture = 8192LL * 8192 * 3;
    EXPECT_GT(bytes, 0);
    EXPECT_LT(bytes, picture / 100) << "bytes allocated by the set-up";  // about 0.7 MB with FFmpeg 5.1
}

}  // namespace
}  // namespace testing_support
