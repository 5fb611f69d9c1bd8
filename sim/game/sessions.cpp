/*
 * Decides who drives each bot from two sources: the holder in holders_, changed by request(), and
 * the drive bytes each session last set. driver() weighs them afresh at every call, so a referee
 * takes over a bot or lets it go just by changing its byte, with holders_ untouched. Every id in
 * referees_ and holders_ needs an entry in sessions_, since at() throws for a missing one; so
 * join() comes before request().
 */
#include "sim/game/sessions.h"

#include <algorithm>

void Sessions::join(ClientId client, bool referee) {
    Session session;
    session.referee = referee;
    if (referee) {
        // A byte of 0 counts as driving, so a zero-filled session would halt every bot before the
        // referee's first command.
        session.driveBytes.fill(wire::kRefereeIdle);
        referees_.insert(client);
    }
    sessions_[client] = session;
}

std::vector<std::size_t> Sessions::leave(ClientId client) {
    std::vector<std::size_t> freed;
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) {
        if (holders_[bot] == client) {
            holders_[bot].reset();
            freed.push_back(bot);
        }
    }
    sessions_.erase(client);
    referees_.erase(client);
    return freed;
}

std::uint8_t Sessions::request(ClientId client, std::uint8_t code) {
    if (code == wire::kRequestNone) return wire::status::kNone;
    if (code == wire::kRequestVideo) return wire::status::kVideoStarted;
    if (code > wire::kRequestVideo) return wire::status::kUnknownRequest;
    const bool take = code < wire::kReleaseBotBase;
    const std::size_t bot = take ? code - wire::kRequestBotBase : code - wire::kReleaseBotBase;
    if (isReferee(client)) return take ? wire::status::kBotGranted : wire::status::kBotReleased;
    std::optional<ClientId>& holder = holders_[bot];
    if (take) {
        // A client that asks again for the bot it already holds is granted it again.
        if (holder && *holder != client) return wire::status::kBotHeldByOther;
        holder = client;
        return wire::status::kBotGranted;
    }
    // An empty optional equals no id, so releasing a free bot also ends here.
    if (holder != client) return wire::status::kNotHolder;
    holder.reset();
    return wire::status::kBotReleased;
}

void Sessions::setDriveBytes(ClientId client, const std::array<std::uint8_t, wire::kBotCount>& driveBytes) {
    auto found = sessions_.find(client);
    if (found == sessions_.end()) return;
    found->second.driveBytes = driveBytes;
}

std::optional<ClientId> Sessions::driver(std::size_t bot) const {
    // The set is in ascending order: when two referees drive the same bot, the lower id wins.
    for (const ClientId referee : referees_)
        if (sessions_.at(referee).driveBytes[bot] != wire::kRefereeIdle) return referee;
    return holders_[bot];
}

std::uint8_t Sessions::effectiveDriveByte(std::size_t bot) const {
    const std::optional<ClientId> client = driver(bot);
    return client ? sessions_.at(*client).driveBytes[bot] : 0;
}

bool Sessions::holdsAnyBot(ClientId client) const {
    return std::find(holders_.begin(), holders_.end(), client) != holders_.end();
}

bool Sessions::isReferee(ClientId client) const {
    auto found = sessions_.find(client);
    return found != sessions_.end() && found->second.referee;
}
