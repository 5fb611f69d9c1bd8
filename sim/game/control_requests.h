// The control channel's requests in one table: each one's name, the fields
// it reads with their kinds and ranges, whether the live page's teacher may
// send it, and what it does. The channel dispatches from it, the page's
// server asks it what the teacher may send.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/game/control.h"

namespace control {

// A request that cannot be carried out; its text goes back to the caller.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Kind { whole, number };
// Where a field's upper bound comes from: its own figure or the arena's size.
enum class Bound { fixed, arenaWidth, arenaHeight };

struct Field {
    std::string_view name;
    Kind kind;
    double least;
    double most;  // unless bound names the arena's width or height
    Bound bound = Bound::fixed;
    std::optional<double> otherwise{};  // an optional field's value when it is left out
};

// A request's fields, read and checked against their Field.
class Given {
public:
    void add(std::string_view name, double value) { values_.emplace_back(name, value); }
    double number(std::string_view name) const;
    std::int64_t whole(std::string_view name) const { return static_cast<std::int64_t>(number(name)); }

private:
    std::vector<std::pair<std::string_view, double>> values_;
};

struct Request {
    std::string_view name;
    std::vector<Field> fields;  // checked in this order; the first refused names itself
    bool teacher = false;       // the live page's teacher may send it
    nlohmann::json (*carryOut)(const Given& given, ControlTarget& target) = nullptr;
};

const std::vector<Request>& requests();
// Nullptr for a name that is not in the table.
const Request* findRequest(std::string_view name);
bool teacherMay(std::string_view name);

// The request's fields out of its JSON object; throws Refused.
Given readFields(const Request& request, const nlohmann::json& object, const arena::Arena& arena);

// The table as JSON: [{"name", "teacher", "fields": [{"name", "kind", "least", "most", "default"}]}],
// "most" being "arena width" or "arena height" where the arena bounds it.
nlohmann::json describeRequests();

}  // namespace control
