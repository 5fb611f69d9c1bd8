// The report as one HTML page that needs nothing else: its style and script
// (embedded in botlink-dump at build time) inline, allowed by their hashes in
// a Content-Security-Policy that forbids every fetch but data: images, and
// the run as JSON in a script element the page parses.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// JSON that no text can end the script element with or break out of: every
// <, > and & (only ever inside strings) and every character beyond ASCII are
// written as \u escapes; bytes that are no UTF-8 become U+FFFD.
std::string scriptSafeJson(const nlohmann::json& value);

// The page for the run (ReportRun::json).
std::string reportPage(const nlohmann::json& run);
