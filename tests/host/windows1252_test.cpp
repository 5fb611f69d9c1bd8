// Windows-1252 texts as the FLTK backend hands them to the toolkit.
#include <gtest/gtest.h>

#include "host/windows1252.h"

namespace {

TEST(Windows1252, ConvertsEveryKindOfByteToUtf8) {
    struct Case {
        std::string cp1252;
        std::string utf8;
    };
    const Case cases[] = {
        {"Bot Control", "Bot Control"},
        {"Bot ist nicht verf\xFCgbar.", "Bot ist nicht verf\xC3\xBCgbar."},
        {"\x80", "\xE2\x82\xAC"},          // euro sign, from the 0x80..0x9F block
        {"\x9F", "\xC5\xB8"},              // Y with diaeresis, the block's last
        {"\x81", "\xC2\x81"},              // unassigned: keeps its own value
        {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},  // the Latin-1 half
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8FromWindows1252(c.cp1252), c.utf8) << c.cp1252;
}

}  // namespace
