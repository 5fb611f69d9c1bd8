#include "sim/world/json_reader.h"

#include <optional>
#include <vector>

namespace {

using Json = nlohmann::json;

// Follows where the parser is, so that an error can name the field; reads
// nothing into a document. Stops at the first error or at too deep a nesting.
class PathKeeper : public nlohmann::json_sax<Json> {
public:
    const std::optional<JsonRefused>& refusal() const { return refusal_; }

    bool null() override { return valueDone(); }
    bool boolean(bool) override { return valueDone(); }
    bool number_integer(number_integer_t) override { return valueDone(); }
    bool number_unsigned(number_unsigned_t) override { return valueDone(); }
    bool number_float(number_float_t, const string_t&) override { return valueDone(); }
    bool string(string_t&) override { return valueDone(); }
    bool binary(binary_t&) override { return valueDone(); }

    bool start_object(std::size_t) override { return enter(false); }
    bool key(string_t& name) override {
        levels_.back().key = name;
        return true;
    }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(true); }
    bool end_array() override { return leave(); }

    bool parse_error(std::size_t, const std::string&, const Json::exception& error) override {
        refusal_.emplace(dynamic_cast<const Json::parse_error*>(&error) != nullptr, path(), jsonErrorText(error));
        return false;
    }

private:
    struct Level {
        bool list;
        std::size_t index = 0;  // of the element being read, in a list
        std::string key;        // of the member being read, in an object
    };

    bool enter(bool list) {
        if (levels_.size() >= json_reader::kMaxDepth) {
            refusal_.emplace(false, path(), "nested deeper than " + std::to_string(json_reader::kMaxDepth) + " levels");
            return false;
        }
        levels_.push_back({list, 0, {}});
        return true;
    }

    bool leave() {
        levels_.pop_back();
        return valueDone();
    }

    bool valueDone() {
        if (levels_.empty()) return true;
        Level& level = levels_.back();
        if (level.list) ++level.index;
        else level.key.clear();
        return true;
    }

    std::string path() const {
        std::string text;
        for (const Level& level : levels_) {
            if (level.list) text += "[" + std::to_string(level.index) + "]";
            else if (!level.key.empty()) text += (text.empty() ? "" : ".") + level.key;
        }
        return text;
    }

    std::vector<Level> levels_;
    std::optional<JsonRefused> refusal_;
};

}  // namespace

nlohmann::json readJson(const std::string& text) {
    // First only where things are, so that a refusal names the field; the
    // document is built only from text that passed.
    PathKeeper keeper;
    if (!Json::sax_parse(text, &keeper)) throw *keeper.refusal();
    return Json::parse(text);
}

std::string jsonErrorText(const nlohmann::json::exception& error) {
    const std::string text = error.what();
    const std::size_t tagEnd = text.find("] ");
    return text.rfind("[json.exception.", 0) == 0 && tagEnd != std::string::npos ? text.substr(tagEnd + 2) : text;
}
