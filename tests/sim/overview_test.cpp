// The viewer's lines about a run: world time, each client's cycles, who
// holds which bot.
#include <gtest/gtest.h>

#include "sim/overview.h"

namespace {

// A step is 10 ms, so 1234 steps read 12.34 s. A client with an empty name is shown as referee,
// and bots without a holder get no line.
TEST(OverviewTest, TellsTheWorldTimeTheClientsCyclesAndTheHolders) {
    Overview overview;
    overview.steps = 1234;
    overview.clients = {{1, "Red Team", 1200}, {2, "", 40}};
    overview.holders[0] = "Red Team";
    overview.holders[5] = "client 2";
    EXPECT_EQ(overviewLines(overview),
              (std::vector<std::string>{"world time 12.34 s", "client 1 (Red Team): 1200 cycles",
                                        "client 2 (referee): 40 cycles", "bot 0: Red Team", "bot 5: client 2"}));
}

// The limit covers client lines alone: the world time, 12 clients and the closing count make 14
// lines, and 30 - 12 = 18.
TEST(OverviewTest, ManyClientsAreCountedRatherThanListed) {
    Overview overview;
    for (int id = 1; id <= 30; ++id) overview.clients.push_back({id, "Team", 0});
    const std::vector<std::string> lines = overviewLines(overview, 12);
    ASSERT_EQ(lines.size(), 1u + 12u + 1u);
    EXPECT_EQ(lines.back(), "... and 18 more clients");
}

}  // namespace
