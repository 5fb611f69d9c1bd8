// Who is logged in, who holds which bot, and the status with which the server
// answers each request (the values are wire::status).
// A referee (empty team name, student number "Referee") needs no bot: its
// drive byte for a bot overrides the holder's unless it is 0xC0, the
// referee's "hands off" value; its requests for bots are granted without
// taking them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "protocol/wire.h"

using ClientId = int;

// Where a client is in its life. The transport takes it from connecting
// (its greeting on the way) through logging in to playing; the game from
// playing to leaving (its last reply given); every departure makes it gone.
enum class ClientStage { Connecting, LoggingIn, Playing, Leaving, Gone };

class Sessions {
public:
    void join(ClientId client, bool referee);
    // Forgets the client; returns the bots it held, now free.
    std::vector<std::size_t> leave(ClientId client);

    // The answer to a bot request or release (codes 1 to 16), unknown codes
    // (18 and above) and no request (0). The video request (17) is the
    // server's to answer; here it gives kVideoStarted.
    std::uint8_t request(ClientId client, std::uint8_t code);

    void setDriveBytes(ClientId client, const std::array<std::uint8_t, wire::kBotCount>& driveBytes);
    // Who drives the bot now: a referee whose byte for it is not 0xC0, else
    // its holder, else nobody; and the byte that drives it (0 for nobody).
    std::optional<ClientId> driver(std::size_t bot) const;
    std::uint8_t effectiveDriveByte(std::size_t bot) const;

    std::optional<ClientId> holder(std::size_t bot) const { return holders_[bot]; }
    bool holdsAnyBot(ClientId client) const;
    bool isReferee(ClientId client) const;

private:
    struct Session {
        bool referee = false;
        std::array<std::uint8_t, wire::kBotCount> driveBytes{};
    };
    std::map<ClientId, Session> sessions_;
    std::set<ClientId> referees_;  // kept apart: every command asks who drives each bot
    std::array<std::optional<ClientId>, wire::kBotCount> holders_{};
};
