/*
 * Finds a client in a snapshot by its id, and renders the snapshot as short text lines: the
 * world's time, the clients up to a limit, then the bots that are held. Neither function changes
 * the snapshot.
 */
#include "sim/snapshot.h"

#include <cstdio>

const Snapshot::Client* Snapshot::client(ClientId id) const {
    for (const Client& client : clients)
        if (client.id == id) return &client;
    return nullptr;
}

std::vector<std::string> overviewLines(const Snapshot& snapshot, std::size_t maxClients) {
    std::vector<std::string> lines;
    char text[64];
    // A step counts as 0.01 s, so 250 steps read as 2.50 s.
    std::snprintf(text, sizeof text, "world time %.2f s", static_cast<double>(snapshot.steps) * 0.01);
    lines.emplace_back(text);
    const auto label = [](const Snapshot::Client& client, const char* withoutTeam) {
        return client.team.empty() ? std::string(withoutTeam) : client.team;
    };
    for (std::size_t i = 0; i < snapshot.clients.size() && i < maxClients; ++i) {
        const Snapshot::Client& client = snapshot.clients[i];
        lines.push_back("client " + std::to_string(client.id) + " (" + label(client, "referee") +
                        "): " + std::to_string(client.cycles) + " cycles");
    }
    // With 5 clients and a limit of 3 this reports 2 more; the test also keeps the unsigned
    // subtraction from wrapping.
    if (snapshot.clients.size() > maxClients)
        lines.push_back("... and " + std::to_string(snapshot.clients.size() - maxClients) + " more clients");
    for (std::size_t bot = 0; bot < snapshot.holders.size(); ++bot) {
        if (!snapshot.holders[bot]) continue;
        // The holder's id may match no listed client; the bot is then labelled by the id alone, as
        // it is when the holder has no team.
        const Snapshot::Client* holder = snapshot.client(*snapshot.holders[bot]);
        const std::string name = "client " + std::to_string(*snapshot.holders[bot]);
        lines.push_back("bot " + std::to_string(bot) + ": " + (holder ? label(*holder, name.c_str()) : name));
    }
    return lines;
}
