/*
 * Turns a control request from JSON into a call on the ControlTarget, driven by one static table.
 * A caller finds the request by name, passes its JSON object through readFields, which checks the
 * fields and collects them in a Given, and hands that to the request's carryOut. The handlers then
 * read the values by name without checking them again. Bad input leaves as a Refused exception,
 * while a handler that disagrees with its table entry raises a logic_error. The same table tells
 * what a teacher may send and is what describeRequests writes out.
 */
#include "sim/game/control_requests.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "sim/game/snapshot_json.h"

namespace control {
namespace {

using Json = nlohmann::json;

constexpr double kMostClient = INT32_MAX;
constexpr double kMostSpeed = 100000.0;  // mm/s
constexpr double kMostAngle = 100.0;     // radians either way

const Field kClient{"client", Kind::whole, 1, kMostClient};

Json done() { return {{"ok", true}}; }

// The target reports an absent client by returning false. Thrown as Refused, that reaches the
// caller in the same way as a bad field.
Json known(bool found) {
    if (!found) throw Refused("client: not connected");
    return done();
}

// The cast relies on the range of kClient, 1 to INT32_MAX, which readFields has enforced by the
// time a handler runs.
ClientId clientOf(const Given& given) { return static_cast<ClientId>(given.whole("client")); }

Json placeBot(const Given& given, ControlTarget& target) {
    target.placeBot(static_cast<std::size_t>(given.whole("bot")),
                    {{given.number("x"), given.number("y")}, given.number("angle")});
    return done();
}

Json placeBall(const Given& given, ControlTarget& target) {
    target.placeBall({given.number("x"), given.number("y")}, {given.number("vx"), given.number("vy")});
    return done();
}

Json reset(const Given&, ControlTarget& target) {
    target.reset();
    return done();
}

Json pause(const Given&, ControlTarget& target) {
    target.setPaused(true);
    return done();
}

Json resume(const Given&, ControlTarget& target) {
    target.setPaused(false);
    return done();
}

Json step(const Given& given, ControlTarget& target) {
    target.step(static_cast<std::uint64_t>(given.whole("count")));
    return done();
}

Json state(const Given&, ControlTarget& target) {
    Json answer = snapshotJson(target.snapshot(), SnapshotReader::control);
    answer["ok"] = true;
    return answer;
}

Json stall(const Given& given, ControlTarget& target) {
    return known(target.stall(clientOf(given), std::chrono::milliseconds(given.whole("ms"))));
}

Json close(const Given& given, ControlTarget& target) { return known(target.close(clientOf(given))); }

Json failNext(const Given& given, ControlTarget& target) { return known(target.failNext(clientOf(given))); }

// For a field bound to the arena its own most is ignored: "x" has 0 there in the table, yet is
// accepted up to arena.width.
double mostOf(const Field& field, const arena::Arena& arena) {
    switch (field.bound) {
    case Bound::arenaWidth: return arena.width;
    case Bound::arenaHeight: return arena.height;
    case Bound::fixed: break;
    }
    return field.most;
}

double number(const Json& object, const Field& field, double most) {
    const std::string name(field.name);
    const auto found = object.find(name);
    if (found == object.end()) {
        // The default serves only a field that is absent. A null in the object counts as present
        // and is refused below as not being a number.
        if (field.otherwise) return *field.otherwise;
        throw Refused(name + ": missing");
    }
    if (!found->is_number()) throw Refused(name + ": expected a number");
    const double value = found->get<double>();
    // Negating the accepted range, rather than testing for values outside it, also refuses a NaN,
    // for which both comparisons are false.
    if (!(value >= field.least && value <= most)) throw Refused(name + ": out of range");
    return value;
}

// A whole field has no default: otherwise is not consulted here, so leaving the field out is
// refused.
double whole(const Json& object, const Field& field, double most) {
    const std::string name(field.name);
    const auto found = object.find(name);
    if (found == object.end()) throw Refused(name + ": missing");
    // This goes by how the number was written: 3 passes, while 3.0 is a floating-point value to
    // the JSON library and is refused.
    if (!found->is_number_integer()) throw Refused(name + ": expected a whole number");
    // An unsigned value too large for int64 turns negative here. It is still refused, because no
    // whole field in the table has a least below 0.
    const auto value = found->get<std::int64_t>();
    if (value < static_cast<std::int64_t>(field.least) || value > static_cast<std::int64_t>(most))
        throw Refused(name + ": out of range");
    return static_cast<double>(value);
}

Json mostJson(const Field& field) {
    switch (field.bound) {
    case Bound::arenaWidth: return "arena width";
    case Bound::arenaHeight: return "arena height";
    case Bound::fixed: break;
    }
    return field.most;
}

// A null "default" marks a field that the request must contain.
Json fieldJson(const Field& field) {
    return {{"name", field.name},
            {"kind", field.kind == Kind::whole ? "whole" : "number"},
            {"least", field.least},
            {"most", mostJson(field)},
            {"default", field.otherwise ? Json(*field.otherwise) : Json()}};
}

}  // namespace

// A miss here is a mistake in the program and not in the request, hence logic_error and not
// Refused.
double Given::number(std::string_view name) const {
    const auto found =
        std::find_if(values_.begin(), values_.end(), [&](const auto& value) { return value.first == name; });
    if (found == values_.end())
        throw std::logic_error("a request's handler reads a field not in its table: " + std::string(name));
    return found->second;
}

// Built once, on the first call, and constant from then on, so the pointers that findRequest
// returns stay valid while the program serves.
const std::vector<Request>& requests() {
    static const std::vector<Request> kRequests = {
        {"place_bot",
         {{"bot", Kind::whole, 0, wire::kBotCount - 1},
          {"x", Kind::number, 0, 0, Bound::arenaWidth},
          {"y", Kind::number, 0, 0, Bound::arenaHeight},
          {"angle", Kind::number, -kMostAngle, kMostAngle, Bound::fixed, 0.0}},
         true,
         placeBot},
        {"place_ball",
         {{"x", Kind::number, 0, 0, Bound::arenaWidth},
          {"y", Kind::number, 0, 0, Bound::arenaHeight},
          {"vx", Kind::number, -kMostSpeed, kMostSpeed, Bound::fixed, 0.0},
          {"vy", Kind::number, -kMostSpeed, kMostSpeed, Bound::fixed, 0.0}},
         false,
         placeBall},
        {"reset", {}, true, reset},
        {"pause", {}, true, pause},
        {"resume", {}, true, resume},
        {"step", {{"count", Kind::whole, 1, kMaxSteps}}, true, step},
        {"state", {}, false, state},
        {"stall", {kClient, {"ms", Kind::whole, 0, kMaxStallMs}}, false, stall},
        {"close", {kClient}, false, close},
        {"fail_next", {kClient}, false, failNext},
    };
    return kRequests;
}

const Request* findRequest(std::string_view name) {
    const auto& all = requests();
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const Request& request) { return request.name == name; });
    return found == all.end() ? nullptr : &*found;
}

// An unknown name gives false, just like a known request that is closed to teachers.
bool teacherMay(std::string_view name) {
    const Request* request = findRequest(name);
    return request && request->teacher;
}

// Defaults are stored as well, so a handler finds each field of its table entry in the Given.
// Members of the object that the table does not list are ignored. The Given keeps views of the
// field names, so the Request has to outlive it.
Given readFields(const Request& request, const Json& object, const arena::Arena& arena) {
    Given given;
    for (const Field& field : request.fields) {
        const double most = mostOf(field, arena);
        given.add(field.name, field.kind == Kind::whole ? whole(object, field, most) : number(object, field, most));
    }
    return given;
}

Json describeRequests() {
    Json table = Json::array();
    for (const Request& request : requests()) {
        Json fields = Json::array();
        for (const Field& field : request.fields) fields.push_back(fieldJson(field));
        table.push_back({{"name", request.name}, {"teacher", request.teacher}, {"fields", std::move(fields)}});
    }
    return table;
}

}  // namespace control
