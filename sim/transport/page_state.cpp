#include "sim/transport/page_state.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "sim/world/renderer.h"

namespace {

using Json = nlohmann::json;

std::string hex(Colour colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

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
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) botColours.push_back(hex(botColour(bot)));
    return text({{"width", arena.width},
                 {"height", arena.height},
                 {"floor", hex(arena.floorColour)},
                 {"track", hex(arena.trackColour)},
                 {"mark", hex(arena.markColour)},
                 {"track_width", arena.trackWidth},
                 {"mark_length", arena.markLength},
                 {"track_length", track.length()},
                 {"pieces", std::move(pieces)},
                 {"bot_radius", scenario.physics.botRadius},
                 {"ball_radius", scenario.physics.ballRadius},
                 {"bot_colours", std::move(botColours)}});
}

std::string pageState(const Snapshot& snapshot) {
    Json bots = Json::array();
    for (std::size_t i = 0; i < snapshot.bots.size(); ++i) {
        const Bot& bot = snapshot.bots[i];
        Json sensors = Json::array();
        for (const Colour& colour : bot.sensors) sensors.push_back(hex(colour));
        const std::optional<ClientId> holder = snapshot.holders[i];
        bots.push_back({{"x", bot.position.x},
                        {"y", bot.position.y},
                        {"heading", bot.heading},
                        {"holder", holder ? Json(*holder) : Json()},
                        {"sensors", std::move(sensors)}});
    }
    Json clients = Json::array();
    for (const Snapshot::Client& client : snapshot.clients) {
        Json held = Json::array();
        for (std::size_t bot = 0; bot < snapshot.holders.size(); ++bot)
            if (snapshot.holders[bot] == client.id) held.push_back(bot);
        clients.push_back({{"id", client.id},
                           {"team", client.team},
                           {"referee", client.referee},
                           {"bots", std::move(held)},
                           {"cycles", client.cycles},
                           {"round_trip_us", client.roundTripUs},
                           {"video", client.video}});
    }
    return text({{"steps", snapshot.steps},
                 {"paused", snapshot.paused},
                 {"ball", {{"x", snapshot.ball.position.x}, {"y", snapshot.ball.position.y}}},
                 {"bots", std::move(bots)},
                 {"clients", std::move(clients)}});
}
