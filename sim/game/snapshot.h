// The world and its clients as one moment shows them: what the viewer
// writes beside the arena, what the control channel's "state" answers and
// what the live page shows are made from the same snapshot, so their
// figures agree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire.h"
#include "sim/game/sessions.h"
#include "sim/world/world.h"

struct Snapshot {
    struct Client {
        ClientId id = 0;
        std::string team;  // printable; empty for a referee
        bool referee = false;
        std::uint64_t cycles = 0;
        std::int64_t replyUsP99 = 0;   // how long its replies took inside botsim
        std::int64_t roundTripUs = 0;  // between its last two commands read: one whole exchange
        bool video = false;
    };
    std::uint64_t steps = 0;  // of world time
    bool paused = false;
    std::array<Bot, wire::kBotCount> bots{};
    Ball ball;
    std::vector<Client> clients;  // logged in, in the order they connected
    std::array<std::optional<ClientId>, wire::kBotCount> holders{};
    std::size_t mostVideoServedInARound = 0;

    const Client* client(ClientId id) const;
};

// The lines of the viewer's side panel: "world time 12.34 s", "PAUSED"
// while paused, one line for each bot ("bot 0: Red Team, 1200 cycles" or
// "bot 3: free"), then "client 3 (Team): 1234 cycles" for each client (at
// most maxClients, then "... and N more clients").
struct PanelLine {
    std::string text;
    std::optional<std::size_t> bot;  // a bot's line, shown with the bot's colour
    bool standsOut = false;          // a sign that must catch the eye
};
std::vector<PanelLine> panelLines(const Snapshot& snapshot, std::size_t maxClients = 12);
