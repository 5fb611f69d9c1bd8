/*
 * Builds the text purely from the values passed in and keeps nothing between calls: time first,
 * then clients up to the limit, then held bots.
 */
#include "sim/overview.h"

#include <cstdio>

std::vector<std::string> overviewLines(const Overview& overview, std::size_t maxClients) {
    std::vector<std::string> lines;
    char text[64];
    // A step is 0.01 s, so 1234 steps print as 12.34.
    std::snprintf(text, sizeof text, "world time %.2f s", static_cast<double>(overview.steps) * 0.01);
    lines.emplace_back(text);
    for (std::size_t i = 0; i < overview.clients.size() && i < maxClients; ++i) {
        const Overview::Client& client = overview.clients[i];
        lines.push_back("client " + std::to_string(client.id) + " (" + (client.team.empty() ? "referee" : client.team) +
                        "): " + std::to_string(client.cycles) + " cycles");
    }
    // With 15 clients and a limit of 12 this reports 3 more; the test keeps the unsigned
    // subtraction from wrapping.
    if (overview.clients.size() > maxClients)
        lines.push_back("... and " + std::to_string(overview.clients.size() - maxClients) + " more clients");
    for (std::size_t bot = 0; bot < overview.holders.size(); ++bot)
        if (!overview.holders[bot].empty()) lines.push_back("bot " + std::to_string(bot) + ": " + overview.holders[bot]);
    return lines;
}
