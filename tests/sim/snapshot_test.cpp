// The viewer's side panel: world time, a pause, one line per bot with its
// holder's team and cycles, then the clients.
#include <gtest/gtest.h>

#include "sim/game/snapshot.h"

namespace {

std::vector<std::string> texts(const std::vector<PanelLine>& lines) {
    std::vector<std::string> result;
    for (const PanelLine& line : lines) result.push_back(line.text);
    return result;
}

TEST(PanelLinesTest, TellTheWorldTimeEachBotsHolderAndTheClients) {
    Snapshot snapshot;
    // A step is a hundredth of a second here, so 1234 steps read as 12.34 s.
    snapshot.steps = 1234;
    // Client 2 is the referee and client 4 has no name, so each kind of label appears. The ids
    // skip 3, so a holder has to be found by id: taking holder 4 as a position in this list of
    // three would miss it.
    snapshot.clients = {{1, "Red Team", false, 1200, 0}, {2, "", true, 40, 0}, {4, "", false, 7, 0}};
    snapshot.holders[0] = 1;
    snapshot.holders[5] = 4;
    const std::vector<PanelLine> lines = panelLines(snapshot);
    EXPECT_EQ(texts(lines),
              (std::vector<std::string>{"world time 12.34 s", "bot 0: Red Team, 1200 cycles", "bot 1: free",
                                        "bot 2: free", "bot 3: free", "bot 4: free", "bot 5: client 4, 7 cycles",
                                        "bot 6: free", "bot 7: free", "client 1 (Red Team): 1200 cycles",
                                        "client 2 (referee): 40 cycles", "client 4: 7 cycles"}));
    // Bot lines start at index 1 because the world is running; a paused world puts its PAUSED line
    // there.
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) EXPECT_EQ(lines[1 + bot].bot, bot) << "line of bot " << bot;
    EXPECT_EQ(lines[0].bot, std::nullopt);
    EXPECT_EQ(lines.back().bot, std::nullopt);
}

TEST(PanelLinesTest, APausedWorldSaysSoUnderItsTime) {
    Snapshot snapshot;
    snapshot.paused = true;
    const std::vector<PanelLine> lines = panelLines(snapshot);
    // Stops the test here if the list is too short, before lines[1] is read.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "PAUSED");
    EXPECT_TRUE(lines[1].standsOut);
    EXPECT_FALSE(lines[0].standsOut);
}

TEST(PanelLinesTest, ManyClientsAreCountedRatherThanListed) {
    Snapshot snapshot;
    for (int id = 1; id <= 30; ++id) snapshot.clients.push_back({id, "Team", false, 0, 0});
    const std::vector<PanelLine> lines = panelLines(snapshot, 12);
    // One line for the time, one per bot, the 12 clients allowed by the second argument, and one
    // for the remaining 30 - 12 = 18.
    ASSERT_EQ(lines.size(), 1u + wire::kBotCount + 12u + 1u);
    EXPECT_EQ(lines.back().text, "... and 18 more clients");
}

}  // namespace
