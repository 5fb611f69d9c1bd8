// What the live page reads: the arena it draws and the state of each update.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/transport/page_state.h"
#include "sim/world/renderer.h"

namespace {

using Json = nlohmann::json;

// The snapshot is filled by hand and the text parsed back, so values are compared and neither key
// order nor spacing matters.
TEST(PageStateTest, TellsEachBotItsHolderAndSensorsAndEachClientTheBotsItHolds) {
    Snapshot snapshot;
    snapshot.steps = 250;
    snapshot.paused = true;
    snapshot.bots[3].position = {1200.5, 800.0};
    snapshot.bots[3].heading = -1.5;
    // Each colour becomes "#" and two lowercase hex digits per channel, zeros kept: 30, 0, 60
    // gives "#1e003c".
    snapshot.bots[3].sensors = {Colour{0, 200, 0}, Colour{255, 0, 0}, Colour{30, 0, 60}};
    snapshot.ball.position = {10.0, 20.0};
    // The quotes, backslash and angle brackets in the team name must come back from the parser
    // unchanged, so the writer has to escape them.
    snapshot.clients = {{1, "Red \"Team\" \\ <b>", false, 1200, 300, 1500, true}, {2, "", true, 40, 0, 0, false}};
    // Holders are indexed by bot and store a client id; each client's "bots" list is the reverse
    // of that, so 3 and 5 both naming client 1 gives [3, 5].
    snapshot.holders[3] = 1;
    snapshot.holders[5] = 1;
    const Json state = Json::parse(pageState(snapshot));
    EXPECT_EQ(state["steps"], 250);
    EXPECT_EQ(state["paused"], true);
    EXPECT_EQ(state["ball"], (Json{{"x", 10.0}, {"y", 20.0}}));
    ASSERT_EQ(state["bots"].size(), wire::kBotCount);
    // Whole objects are compared, so a key added to or dropped from a bot fails here too.
    EXPECT_EQ(state["bots"][3], (Json{{"x", 1200.5},
                                      {"y", 800.0},
                                      {"angle", -1.5},
                                      {"holder", 1},
                                      {"sensors", {"#00c800", "#ff0000", "#1e003c"}}}));
    // A bot nobody holds keeps its "holder" key, with null as the value.
    EXPECT_TRUE(state["bots"][0]["holder"].is_null());
    EXPECT_EQ(state["clients"][0], (Json{{"id", 1},
                                         {"team", "Red \"Team\" \\ <b>"},
                                         {"referee", false},
                                         {"bots", {3, 5}},
                                         {"cycles", 1200},
                                         {"round_trip_us", 1500},
                                         {"video", true}}));
    // A client without bots gets an empty list, not null.
    EXPECT_EQ(state["clients"][1]["bots"], Json::array());
    EXPECT_EQ(state["clients"][1]["referee"], true);
}

// 0xE9 opens a three-byte UTF-8 sequence that never follows. nlohmann's dump throws on such text
// by default, so the bad byte must be replaced by U+FFFD, the bytes EF BF BD.
TEST(PageStateTest, TextThatIsNotUtf8StillMakesJson) {
    Snapshot snapshot;
    snapshot.clients = {{1, "caf\xE9", false, 0, 0, 0, false}};
    const Json state = Json::parse(pageState(snapshot));
    EXPECT_EQ(state["clients"][0]["team"], "caf\xEF\xBF\xBD");
}

TEST(PageArenaTest, GivesTheTrackAsItsPaintedPiecesWithTheSizesAndColours) {
    Scenario scenario;
    scenario.arena.layout.segments.push_back({300.0, 0.0, true});  // a gap, then more track
    scenario.arena.layout.segments.push_back({200.0, 0.0, false});
    scenario.physics.botRadius = 90.0;
    // Built after both segments are added, so it describes the same layout that pageArena gets.
    const arena::Track track(scenario.arena.layout);
    const Json arena = Json::parse(pageArena(scenario));
    EXPECT_EQ(arena["width"], scenario.arena.width);
    EXPECT_EQ(arena["height"], scenario.arena.height);
    EXPECT_EQ(arena["floor"], "#1e003c");
    EXPECT_EQ(arena["track"], "#00c800");
    EXPECT_EQ(arena["mark"], "#ff0000");
    // Exact equality holds for doubles because the JSON text keeps enough digits to read back the
    // same value.
    EXPECT_EQ(arena["track_length"], track.length());
    EXPECT_EQ(arena["bot_radius"], 90.0);
    EXPECT_EQ(arena["ball_radius"], scenario.physics.ballRadius);
    // Stops the test on a wrong count, since the loop indexes the parsed array by the track's own
    // piece numbers.
    ASSERT_EQ(arena["pieces"].size(), track.pieces().size());
    for (std::size_t i = 0; i < track.pieces().size(); ++i) {
        const arena::TrackPiece& piece = track.pieces()[i];
        EXPECT_EQ(arena["pieces"][i], (Json{{"x", piece.start.x},
                                            {"y", piece.start.y},
                                            {"heading", piece.heading},
                                            {"length", piece.length},
                                            {"turn", piece.turn},
                                            {"along", piece.along}}))
            << "piece " << i;
    }
    EXPECT_EQ(arena["bot_colours"][1], "#00a0ff");
    ASSERT_EQ(arena["bot_colours"].size(), wire::kBotCount);
}

}  // namespace
