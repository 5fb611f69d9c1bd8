#include "sim/game/control.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/world/json_reader.h"

namespace {

using Json = nlohmann::json;

// A request that cannot be carried out; its text goes back to the caller.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double number(const Json& request, const char* name, double least, double most, std::optional<double> otherwise = {}) {
    const auto found = request.find(name);
    if (found == request.end()) {
        if (otherwise) return *otherwise;
        throw Refused(std::string(name) + ": missing");
    }
    if (!found->is_number()) throw Refused(std::string(name) + ": expected a number");
    const double value = found->get<double>();
    if (!(value >= least && value <= most)) throw Refused(std::string(name) + ": out of range");
    return value;
}

std::int64_t whole(const Json& request, const char* name, std::int64_t least, std::int64_t most) {
    const auto found = request.find(name);
    if (found == request.end()) throw Refused(std::string(name) + ": missing");
    if (!found->is_number_integer()) throw Refused(std::string(name) + ": expected a whole number");
    const auto value = found->get<std::int64_t>();
    if (value < least || value > most) throw Refused(std::string(name) + ": out of range");
    return value;
}

Json stateOf(const Snapshot& snapshot) {
    Json clients = Json::array();
    for (const Snapshot::Client& client : snapshot.clients)
        clients.push_back({{"id", client.id},
                           {"cycles", client.cycles},
                           {"reply_us_p99", client.replyUsP99},
                           {"referee", client.referee}});
    Json holders = Json::array();
    for (const std::optional<ClientId>& holder : snapshot.holders) holders.push_back(holder ? Json(*holder) : Json());
    Json bots = Json::array();
    for (const Bot& bot : snapshot.bots)
        bots.push_back({{"x", bot.position.x}, {"y", bot.position.y}, {"angle", bot.heading}, {"drive", bot.driveByte}});
    const Ball& ball = snapshot.ball;
    return {{"ok", true},
            {"steps", snapshot.steps},
            {"paused", snapshot.paused},
            {"clients", std::move(clients)},
            {"holders", std::move(holders)},
            {"most_video_served_in_a_round", snapshot.mostVideoServedInARound},
            {"bots", std::move(bots)},
            {"ball", {{"x", ball.position.x}, {"y", ball.position.y}, {"vx", ball.velocity.x}, {"vy", ball.velocity.y}}}};
}

Json carryOut(const Json& request, ControlTarget& target) {
    if (!request.is_object()) throw Refused("expected a JSON object");
    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) throw Refused("cmd: missing");
    const std::string name = cmd->get<std::string>();
    const arena::Arena& arena = target.world().scenario().arena;
    auto client = [&] { return static_cast<ClientId>(whole(request, "client", 1, INT32_MAX)); };
    auto known = [](bool found) {
        if (!found) throw Refused("client: not connected");
    };
    if (name == "place_bot") {
        const auto bot = static_cast<std::size_t>(whole(request, "bot", 0, wire::kBotCount - 1));
        const double x = number(request, "x", 0.0, arena.width);
        const double y = number(request, "y", 0.0, arena.height);
        const double angle = number(request, "angle", -100.0, 100.0, 0.0);
        target.placeBot(bot, {{x, y}, angle});
    } else if (name == "place_ball") {
        const double x = number(request, "x", 0.0, arena.width);
        const double y = number(request, "y", 0.0, arena.height);
        const double vx = number(request, "vx", -100000.0, 100000.0, 0.0);
        const double vy = number(request, "vy", -100000.0, 100000.0, 0.0);
        target.placeBall({x, y}, {vx, vy});
    } else if (name == "reset") {
        target.reset();
    } else if (name == "pause" || name == "resume") {
        target.setPaused(name == "pause");
    } else if (name == "step") {
        target.step(static_cast<std::uint64_t>(whole(request, "count", 1, control::kMaxSteps)));
    } else if (name == "state") {
        return stateOf(target.snapshot());
    } else if (name == "stall") {
        const ClientId id = client();
        known(target.stall(id, std::chrono::milliseconds(whole(request, "ms", 0, control::kMaxStallMs))));
    } else if (name == "close") {
        known(target.close(client()));
    } else if (name == "fail_next") {
        known(target.failNext(client()));
    } else {
        throw Refused("cmd: unknown command \"" + name + "\"");
    }
    return {{"ok", true}};
}

}  // namespace

std::string answerControl(const std::string& line, ControlTarget& target) {
    std::string error;
    try {
        return carryOut(readJson(line), target).dump();
    } catch (const JsonRefused& refused) {
        error = refused.notJson() ? "not a JSON object"
                                  : (refused.field().empty() ? "" : refused.field() + ": ") + refused.what();
    } catch (const Refused& refused) {
        error = refused.what();
    } catch (const Json::exception& other) {
        error = jsonErrorText(other);  // a bad request as well: the channel stays open
    }
    return Json{{"ok", false}, {"error", error}}.dump();
}
