/*
 * Builds the page's two JSON strings, each from its argument alone with nothing kept between
 * calls, and writes both through one helper so that bad bytes are treated alike.
 */
#include "sim/transport/page_state.h"

#include <nlohmann/json.hpp>

#include "sim/game/snapshot_json.h"
#include "sim/world/renderer.h"

namespace {

using Json = nlohmann::json;

// Gives one compact line. Bytes that are not valid UTF-8 become U+FFFD; with the library's default
// handler dump() would throw on them.
std::string text(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string pageArena(const Scenario& scenario) {
    const arena::Arena& arena = scenario.arena;
    const arena::Track track(arena.layout);
    Json pieces = Json::array();
    for (const arena::TrackPiece& piece : track.pieces())
        pieces.push_back({{"x", piece.start.x},
                          {"y", piece.start.y},
                          {"heading", piece.heading},
                          {"length", piece.length},
                          {"turn", piece.turn},
                          {"along", piece.along}});
    Json botColours = Json::array();
    // A colour's place in the array is its bot's number, counted from 0, so this order must stay.
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) botColours.push_back(hexColour(botColour(bot)));
    return text({{"width", arena.width},
                 {"height", arena.height},
                 {"floor", hexColour(arena.floorColour)},
                 {"track", hexColour(arena.trackColour)},
                 {"mark", hexColour(arena.markColour)},
                 {"track_width", arena.trackWidth},
                 {"mark_length", arena.markLength},
                 {"track_length", track.length()},
                 {"pieces", std::move(pieces)},
                 {"bot_radius", scenario.physics.botRadius},
                 {"ball_radius", scenario.physics.ballRadius},
                 {"bot_colours", std::move(botColours)}});
}

std::string pageState(const Snapshot& snapshot) { return text(snapshotJson(snapshot, SnapshotReader::page)); }
