// The narrowing of the wide strings of the C interface on Windows: the
// process's ANSI code page, whatever the C locale of the library's runtime,
// so that a program with a C runtime of its own (built with MSVC) gets the
// same. The cases are Windows-1252's, the ANSI code page of Western Europe
// and of Wine here.
#include <windows.h>

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "link/text.h"

namespace {

constexpr UINT kWesternEurope = 1252;

struct CodePageCase {
    const char* name;
    const wchar_t* wide;
    std::string narrow;
};

class CodePageTextTest : public ::testing::TestWithParam<CodePageCase> {
protected:
    void SetUp() override {
        if (GetACP() != kWesternEurope)
            GTEST_SKIP() << "the cases are Windows-1252's; this ANSI code page is " << GetACP();
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(CodePageTextTest, GivesTheCodePagesBytesInEveryCLocale) {
    for (const char* locale : {"C", ""}) {
        std::setlocale(LC_ALL, locale);
        EXPECT_EQ(narrowText(GetParam().wide), GetParam().narrow) << "C locale \"" << locale << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Windows1252, CodePageTextTest,
                         ::testing::Values(CodePageCase{"null", nullptr, ""}, CodePageCase{"empty", L"", ""},
                                           CodePageCase{"ascii", L"Team 4711 ~!", "Team 4711 ~!"},
                                           CodePageCase{"latin1", L"M\u00fcller caf\u00e9 Gr\u00fc\u00dfe",
                                                        "M\xFCller caf\xE9 Gr\xFC\xDF"
                                                        "e"},
                                           CodePageCase{"euroSign", L"\u20ac42",
                                                        "\x80"
                                                        "42"},
                                           CodePageCase{"lackingIsNoLookAlike", L"\u0101\u4e2d", "??"},
                                           CodePageCase{"beyondBasicPlaneIsOneCharacter", L"a\U0001F600b", "a?b"},
                                           CodePageCase{"twoBeyondBasicPlane", L"\U0001F600\U00010348", "??"},
                                           CodePageCase{"loneSurrogate",
                                                        L"a\xD800"
                                                        L"b",
                                                        "a?b"},
                                           CodePageCase{"controlCharactersKept", L"\t\x7f", "\t\x7f"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
