// The viewer's lines about a run: world time, each client's cycles, who
// holds which bot.
#include <gtest/gtest.h>

#include "sim/snapshot.h"

namespace {

TEST(OverviewTest, TellsTheWorldTimeTheClientsCyclesAndTheHolders) {
    Snapshot snapshot;
    snapshot.steps = 1234;
    snapshot.clients = {{1, "Red Team", false, 1200, 0}, {2, "", true, 40, 0}};
    snapshot.holders[0] = 1;
    snapshot.holders[5] = 2;
    EXPECT_EQ(overviewLines(snapshot),
              (std::vector<std::string>{"world time 12.34 s", "client 1 (Red Team): 1200 cycles",
                                        "client 2 (referee): 40 cycles", "bot 0: Red Team", "bot 5: client 2"}));
}

TEST(OverviewTest, ManyClientsAreCountedRatherThanListed) {
    Snapshot snapshot;
    for (int id = 1; id <= 30; ++id) snapshot.clients.push_back({id, "Team", false, 0, 0});
    const std::vector<std::string> lines = overviewLines(snapshot, 12);
    ASSERT_EQ(lines.size(), 1u + 12u + 1u);
    EXPECT_EQ(lines.back(), "... and 18 more clients");
}

}  // namespace
