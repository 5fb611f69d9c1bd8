// What a program's command line answers: the help that describes every
// option, and a usage error that says what is wrong and where help is.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace usage_text {

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Help starts with "usage: PROGRAM", a synopsis that may go on over indented
// lines, and has a line of its own, starting "  --option" (or "  -x,
// --option"), for every option of the synopsis.
inline void expectHelpDescribesEveryOption(const std::string& help, const std::string& program) {
    const std::vector<std::string> lines = linesOf(help);
    ASSERT_FALSE(lines.empty()) << "no help at all";
    ASSERT_EQ(lines[0].rfind("usage: " + program + " ", 0), 0u) << help;
    std::set<std::string> named;
    const std::regex option("--[a-z][a-z-]*");
    std::size_t line = 0;
    for (; line < lines.size() && (line == 0 || lines[line].rfind("   ", 0) == 0); ++line) {
        for (std::sregex_iterator it(lines[line].begin(), lines[line].end(), option), end; it != end; ++it)
            named.insert(it->str());
    }
    ASSERT_FALSE(named.empty()) << "the synopsis names no option: " << help;
    std::set<std::string> described;
    const std::regex description("^  (?:-[a-zA-Z], )?(--[a-z][a-z-]*)\\b.*");
    for (; line < lines.size(); ++line) {
        std::smatch match;
        if (std::regex_match(lines[line], match, description)) described.insert(match[1]);
    }
    for (const std::string& name : named)
        EXPECT_EQ(described.count(name), 1u) << name << " is not described:\n" << help;
}

// A usage error: "PROGRAM: what is wrong", then "see PROGRAM --help", and
// not the help itself.
inline void expectUsageError(const std::string& output, const std::string& program) {
    const std::vector<std::string> lines = linesOf(output);
    ASSERT_EQ(lines.size(), 2u) << output;
    EXPECT_EQ(lines[0].rfind(program + ": ", 0), 0u) << output;
    EXPECT_GT(lines[0].size(), program.size() + 2) << "says nothing of what is wrong: " << output;
    EXPECT_EQ(lines[1], "see " + program + " --help");
}

}  // namespace usage_text
