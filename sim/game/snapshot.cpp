/*
 * Writes the panel's text from a snapshot alone, looking up each bot's holder among the snapshot's
 * clients to find its team and cycles.
 */
#include "sim/game/snapshot.h"

#include <cstdio>

const Snapshot::Client* Snapshot::client(ClientId id) const {
    for (const Client& client : clients)
        if (client.id == id) return &client;
    // The pointer returned above leads into snapshot.clients and lasts only as long as that vector
    // is left unchanged.
    return nullptr;
}

std::vector<PanelLine> panelLines(const Snapshot& snapshot, std::size_t maxClients) {
    std::vector<PanelLine> lines;
    char text[64];
    // A step is a hundredth of a second, so 1234 steps read as 12.34 s.
    std::snprintf(text, sizeof text, "world time %.2f s", static_cast<double>(snapshot.steps) * 0.01);
    lines.push_back({text, {}});
    if (snapshot.paused) lines.push_back({"PAUSED", {}, true});
    for (std::size_t bot = 0; bot < snapshot.holders.size(); ++bot) {
        std::string line = "bot " + std::to_string(bot) + ": ";
        const std::optional<ClientId> holder = snapshot.holders[bot];
        // Null for a free bot and also for a holder not in the client list; the latter is shown by
        // its bare id.
        const Snapshot::Client* client = holder ? snapshot.client(*holder) : nullptr;
        if (!holder) line += "free";
        else if (!client) line += "client " + std::to_string(*holder);
        else
            line += (client->team.empty() ? "client " + std::to_string(client->id) : client->team) + ", " +
                    std::to_string(client->cycles) + " cycles";
        lines.push_back({line, bot});
    }
    for (std::size_t i = 0; i < snapshot.clients.size() && i < maxClients; ++i) {
        const Snapshot::Client& client = snapshot.clients[i];
        const std::string role = client.referee ? " (referee)" : client.team.empty() ? "" : " (" + client.team + ")";
        lines.push_back(
            {"client " + std::to_string(client.id) + role + ": " + std::to_string(client.cycles) + " cycles", {}});
    }
    // With 15 clients and room for 12, the last line says 3 more; the test keeps the unsigned
    // subtraction from wrapping.
    if (snapshot.clients.size() > maxClients)
        lines.push_back({"... and " + std::to_string(snapshot.clients.size() - maxClients) + " more clients", {}});
    return lines;
}
