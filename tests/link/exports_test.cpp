// libbotlink.so exports its C interface and nothing else: the names of the
// version script the build writes from the public header.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

// Each nm line reads address, type, name; lines without all three fields are passed over. A failed
// popen gives an empty set, which the test's comparison then reports, as its expected set is not
// empty.
std::set<std::string> exportedNames() {
    const std::string command = std::string("nm -D --defined-only --extern-only ") + BOTLINK_FILE;
    FILE* pipe = popen(command.c_str(), "r");
    std::set<std::string> exported;
    if (pipe == nullptr) return exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) exported.insert(name);
    }
    EXPECT_EQ(pclose(pipe), 0);
    return exported;
}

std::set<std::string> mapNames() {
    std::ifstream map(BOTLINK_EXPORTS_MAP);
    // Takes only lines of four spaces, letters and a semicolon: "    Connect;" gives Connect,
    // while a wildcard line gives nothing.
    const std::regex entry("^    ([A-Za-z]+);$");
    std::set<std::string> names;
    std::smatch match;
    for (std::string line; std::getline(map, line);)
        if (std::regex_match(line, match, entry)) names.insert(match[1]);
    return names;
}

}  // namespace

TEST(Exports, SharedLibraryExportsExactlyTheCInterface) {
    const std::set<std::string> expected = mapNames();
    // Without this check two empty sets would compare equal.
    ASSERT_FALSE(expected.empty()) << BOTLINK_EXPORTS_MAP << " lists no names";
    ASSERT_TRUE(expected.count("Connect") && expected.count("BotVersion"));
    EXPECT_EQ(exportedNames(), expected);
}
