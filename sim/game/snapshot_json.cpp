/*
 * Builds the JSON from the inside out: snapshotJson() walks the bots and clients and passes the
 * reader down to a helper for each part. A helper first sets the fields both readers share, then
 * adds those of the one asking, so a field's place before or after the test on reader decides who
 * receives it. Nothing is kept between calls.
 */
#include "sim/game/snapshot_json.h"

#include <cstdio>

namespace {

using Json = nlohmann::json;

// A default Json is null, so a free bot can't be mistaken for a client with id 0.
Json holderJson(const std::optional<ClientId>& holder) { return holder ? Json(*holder) : Json(); }

Json botJson(const Snapshot& snapshot, std::size_t index, SnapshotReader reader) {
    const Bot& bot = snapshot.bots[index];
    Json json = {{"x", bot.position.x}, {"y", bot.position.y}, {"angle", bot.heading}};
    // Holders are left out here because this reader gets them as one list at the top level.
    if (reader == SnapshotReader::control) {
        json["drive"] = bot.driveByte;
        return json;
    }
    Json sensors = Json::array();
    for (const Colour& colour : bot.sensors) sensors.push_back(hexColour(colour));
    json["holder"] = holderJson(snapshot.holders[index]);
    json["sensors"] = std::move(sensors);
    return json;
}

Json heldBy(const Snapshot& snapshot, ClientId client) {
    Json held = Json::array();
    // Gives the bots in ascending order, and an empty array, not null, for a client that holds
    // none.
    for (std::size_t bot = 0; bot < snapshot.holders.size(); ++bot)
        if (snapshot.holders[bot] == client) held.push_back(bot);
    return held;
}

Json clientJson(const Snapshot& snapshot, const Snapshot::Client& client, SnapshotReader reader) {
    Json json = {{"id", client.id}, {"cycles", client.cycles}, {"referee", client.referee}};
    if (reader == SnapshotReader::control) {
        json["reply_us_p99"] = client.replyUsP99;
        return json;
    }
    json["team"] = client.team;
    json["bots"] = heldBy(snapshot, client.id);
    json["round_trip_us"] = client.roundTripUs;
    json["video"] = client.video;
    return json;
}

Json ballJson(const Ball& ball, SnapshotReader reader) {
    Json json = {{"x", ball.position.x}, {"y", ball.position.y}};
    if (reader == SnapshotReader::control) {
        json["vx"] = ball.velocity.x;
        json["vy"] = ball.velocity.y;
    }
    return json;
}

}  // namespace

Json snapshotJson(const Snapshot& snapshot, SnapshotReader reader) {
    Json bots = Json::array();
    // No bot number is written: a bot's place in the array is its number, so the order must stay.
    for (std::size_t i = 0; i < snapshot.bots.size(); ++i) bots.push_back(botJson(snapshot, i, reader));
    Json clients = Json::array();
    for (const Snapshot::Client& client : snapshot.clients) clients.push_back(clientJson(snapshot, client, reader));
    Json json = {{"steps", snapshot.steps},
                 {"paused", snapshot.paused},
                 {"bots", std::move(bots)},
                 {"ball", ballJson(snapshot.ball, reader)},
                 {"clients", std::move(clients)}};
    if (reader == SnapshotReader::control) {
        Json holders = Json::array();
        // Free bots keep their place as null, which keeps this list in step with the bots array.
        for (const std::optional<ClientId>& holder : snapshot.holders) holders.push_back(holderJson(holder));
        json["holders"] = std::move(holders);
        json["most_video_served_in_a_round"] = snapshot.mostVideoServedInARound;
    }
    return json;
}

std::string hexColour(Colour colour) {
    // Room for exactly seven characters and the closing zero. Two digits per channel keep the
    // length fixed: 255, 0, 10 becomes #ff000a.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}
