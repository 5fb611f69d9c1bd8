// Windows-1252 texts as the backends hand them to the toolkit (UTF-8) or to
// the system (UTF-16).
#include <gtest/gtest.h>

#include "host/windows1252.h"

namespace {

TEST(Windows1252, ConvertsEveryKindOfByteToUtf8AndUtf16) {
    struct Case {
        std::string cp1252;
        std::string utf8;
        std::wstring utf16;
    };
    const Case cases[] = {
        {"Bot Control", "Bot Control", L"Bot Control"},
        {"Bot ist nicht verf\xFCgbar.", "Bot ist nicht verf\xC3\xBCgbar.", L"Bot ist nicht verf\u00FCgbar."},
        {"\x80", "\xE2\x82\xAC", L"\u20AC"},                   // euro sign, from the 0x80..0x9F block
        {"\x9F", "\xC5\xB8", L"\u0178"},                       // Y with diaeresis, the block's last
        {"\x81", "\xC2\x81", std::wstring(1, wchar_t{0x81})},  // unassigned: keeps its own value
        {"\xA0\xFF", "\xC2\xA0\xC3\xBF", L"\u00A0\u00FF"},     // the Latin-1 half
        {"", "", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp1252);
        EXPECT_EQ(utf8FromWindows1252(c.cp1252), c.utf8);
        EXPECT_EQ(wideFromWindows1252(c.cp1252), c.utf16);
    }
}

}  // namespace
