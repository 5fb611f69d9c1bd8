// JSON text from a peer (a control line, a scenario file) read into a
// document. No error of the JSON library gets past: each becomes a
// JsonRefused that says where in the text and why.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace json_reader {
constexpr std::size_t kMaxDepth = 16;  // objects and lists within each other; a scenario needs 5
}

class JsonRefused : public std::runtime_error {
public:
    JsonRefused(bool notJson, std::string field, const std::string& why)
        : std::runtime_error(why), notJson_(notJson), field_(std::move(field)) {}

    // The text is not JSON at all (a syntax error); what() then says where.
    bool notJson() const { return notJson_; }
    // Where the text was refused, "bots[2].x"; empty for the text as a whole.
    const std::string& field() const { return field_; }

private:
    bool notJson_;
    std::string field_;
};

// The document in text; throws JsonRefused.
nlohmann::json readJson(const std::string& text);

// The text of an error of the JSON library, without its "[json.exception...]" tag.
std::string jsonErrorText(const nlohmann::json::exception& error);
