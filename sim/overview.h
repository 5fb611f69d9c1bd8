// What the viewer writes beside the arena: the world time, each client's
// cycle count and who holds each bot, as lines of text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/wire.h"

struct Overview {
    struct Client {
        int id = 0;
        std::string team;  // printable; empty for a referee
        std::uint64_t cycles = 0;
    };
    std::uint64_t steps = 0;  // of world time
    std::vector<Client> clients;
    std::array<std::string, wire::kBotCount> holders{};  // team names; empty: free
};

// "world time 12.34 s", then "client 3 (Team): 1234 cycles" for each client
// (at most maxClients, then "... and N more"), then "bot 0: Team" for each held bot.
std::vector<std::string> overviewLines(const Overview& overview, std::size_t maxClients = 12);
