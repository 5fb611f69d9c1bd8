// The cycle hook against a scripted server: OnCycle runs once per cycle while
// the running flag is set, a false result stops it until SetRunning(true),
// and no cycle reaches a host that is being destroyed.
#include <gtest/gtest.h>

#include <botlink/botlink.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/host/bot_server.h"
#include "tests/host/recording_host.h"

namespace {

using namespace host_testing;

class CycleHookTest : public ::testing::Test {
protected:
    void SetUp() override { useTestWindows(); }
    void TearDown() override { CloseConnection(); }
    // A link that belongs to no host, as the example's link outlives its controller.
    ResultCode connect() { return Connect(L"Teamname", L"Matr.Nr.", L"127.0.0.1", server.port(), 108); }
    BotServer server;
};

// Counts its cycle calls and answers false on the call numbered stopAt.
class CountingHost : public RecordingHost {
public:
    explicit CountingHost(int stopAt = 0) : stopAt_(stopAt) {}
    bool OnCycle() override {
        int call = ++calls;
        return stopAt_ == call ? false : VexBotLibrary::OnCycle();
    }
    std::atomic<int> calls{0};

private:
    int stopAt_;
};

TEST_F(CycleHookTest, OnCycleRunsOncePerCycleOnlyWhileRunning) {
    CountingHost host;
    ASSERT_EQ(host.ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
    ASSERT_TRUE(server.waitForCycles(10));
    EXPECT_EQ(host.calls.load(), 0);

    host.SetRunning(true);
    ASSERT_TRUE(eventually([&] { return host.calls.load() > 0; }));
    std::size_t firstCycle = server.commandCount();
    int firstCall = host.calls.load();
    ASSERT_TRUE(server.waitForCycles(20));
    host.SetRunning(false);
    int lastCall = host.calls.load();
    std::size_t lastCycle = server.commandCount();
    // Lock-step: one call per cycle, give or take the cycle in flight at each end.
    EXPECT_NEAR(lastCall - firstCall, static_cast<int>(lastCycle - firstCycle), 2);

    ASSERT_TRUE(server.waitForCycles(3));
    int settled = host.calls.load();
    ASSERT_TRUE(server.waitForCycles(10));
    EXPECT_EQ(host.calls.load(), settled);
}

TEST_F(CycleHookTest, AFalseResultClearsTheFlagUntilSetRunning) {
    CountingHost host(3);
    ASSERT_EQ(host.ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
    host.SetRunning(true);
    ASSERT_TRUE(eventually([&] { return !host.IsRunning(); }));
    EXPECT_EQ(host.calls.load(), 3);
    ASSERT_TRUE(server.waitForCycles(10));
    EXPECT_EQ(host.calls.load(), 3);

    host.SetRunning(true);
    EXPECT_TRUE(eventually([&] { return host.calls.load() > 3; }));
    EXPECT_TRUE(host.IsRunning());
}

TEST_F(CycleHookTest, TheFlagStaysSetWhileNoLinkRunsAndCallsResumeOnTheNextOne) {
    CountingHost host;
    host.SetRunning(true);
    CloseConnection();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(host.calls.load(), 0);
    EXPECT_TRUE(host.IsRunning());
    ASSERT_EQ(host.ConnectToServer("127.0.0.1", server.port(), "Matr.Nr."), 0);
    EXPECT_TRUE(eventually([&] { return host.calls.load() > 0; }));
}

// A controller with state of its own that every cycle uses and that its
// destructor tears down first, taking its time: a call that reaches it while
// it is being destroyed crashes, and the sanitizers see it.
class BusyHost : public VexBotLibrary {
public:
    BusyHost() : VexBotLibrary(nullptr, SW_SHOWDEFAULT), journal_(std::make_unique<std::vector<int>>()) {}
    ~BusyHost() {
        journal_.reset();
        std::this_thread::sleep_for(20ms);
    }
    bool OnCycle() override {
        journal_->push_back(calls.fetch_add(1));
        return true;
    }
    void OnCommand(int) override { commanded = true; }
    std::atomic<int> calls{0};
    std::atomic<bool> commanded{false};

private:
    std::unique_ptr<std::vector<int>> journal_;
};

// As the example shuts down: the loop ends while connected and running, the
// controller is destroyed at once, and the link goes on. This subclass does
// nothing of its own in its destructor.
TEST_F(CycleHookTest, QuittingWhileConnectedAndRunningNeverReachesTheDestroyedController) {
    ASSERT_EQ(connect(), 0u);
    for (int round = 0; round < 10; ++round) {
        auto host = std::make_unique<BusyHost>();
        host->SetRunning(true);
        std::thread user([&] {
            EXPECT_TRUE(eventually([&] { return host->calls.load() >= 3; }));
            // A send before the loop runs is dropped: repeat one until it arrives.
            EXPECT_TRUE(eventually([&] {
                host->SendWindowMessage(WM_COMMAND);
                return host->commanded.load();
            }));
            EXPECT_EQ(host->SendWindowMessage(WM_DESTROY), 0);
        });
        host->RunMessageLoop();
        host.reset();
        user.join();
    }
    EXPECT_TRUE(server.waitForCycles(5));  // the link outlived every controller
}

// A controller destroyed without a message loop, while its link runs: its
// destructor retires it first.
TEST_F(CycleHookTest, DestroyingAControllerThatRetiresFirstIsSafeWithoutALoop) {
    class RetiringHost : public BusyHost {
    public:
        ~RetiringHost() { Retire(); }
    };
    ASSERT_EQ(connect(), 0u);
    for (int round = 0; round < 10; ++round) {
        auto host = std::make_unique<RetiringHost>();
        host->SetRunning(true);
        ASSERT_TRUE(eventually([&] { return host->calls.load() >= 3; }));
        host.reset();
    }
    // The base alone retires in its own destructor.
    for (int round = 0; round < 10; ++round) {
        auto host = std::make_unique<VexBotLibrary>(nullptr, SW_SHOWDEFAULT);
        host->SetRunning(true);
        ASSERT_TRUE(server.waitForCycles(3));
        host.reset();
    }
    EXPECT_TRUE(server.waitForCycles(5));
}

}  // namespace
