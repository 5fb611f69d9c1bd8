/*
 * Turns one line of JSON into one line of reply: the line is parsed, its cmd looked up, its fields
 * read against the arena and the request carried out on the target. A refusal on the way is thrown
 * and becomes a reply with ok false and an error text.
 */
#include "sim/game/control.h"

#include <nlohmann/json.hpp>

#include "sim/game/control_requests.h"
#include "sim/world/json_reader.h"

namespace {

using Json = nlohmann::json;
using control::Refused;

// The fields are read before the request runs, so a refused field leaves the target untouched.
Json carryOut(const Json& object, ControlTarget& target) {
    if (!object.is_object()) throw Refused("expected a JSON object");
    const auto cmd = object.find("cmd");
    if (cmd == object.end() || !cmd->is_string()) throw Refused("cmd: missing");
    const std::string name = cmd->get<std::string>();
    const control::Request* request = control::findRequest(name);
    if (!request) throw Refused("cmd: unknown command \"" + name + "\"");
    return request->carryOut(control::readFields(*request, object, target.world().scenario().arena), target);
}

}  // namespace

std::string answerControl(const std::string& line, ControlTarget& target) {
    std::string error;
    try {
        return carryOut(readJson(line), target).dump();
    } catch (const JsonRefused& refused) {
        // The field's name goes in front only when there is one.
        error = refused.notJson() ? "not a JSON object"
                                  : (refused.field().empty() ? "" : refused.field() + ": ") + refused.what();
    } catch (const Refused& refused) {
        error = refused.what();
    } catch (const Json::exception& other) {
        error = jsonErrorText(other);  // a bad request as well: the channel stays open
    }
    return Json{{"ok", false}, {"error", error}}.dump();
}
