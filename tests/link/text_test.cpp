// The narrowing of the wide strings of the C interface: in the "C" locale the
// same bytes on every platform, whatever width wchar_t has there.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "link/text.h"

namespace {

struct NarrowCase {
    const char* name;
    const wchar_t* wide;
    std::string narrow;
};

class NarrowTextTest : public ::testing::TestWithParam<NarrowCase> {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(NarrowTextTest, GivesTheSameBytesEverywhere) {
    EXPECT_EQ(narrowText(GetParam().wide), GetParam().narrow);
}

INSTANTIATE_TEST_SUITE_P(
    CLocale, NarrowTextTest,
    ::testing::Values(NarrowCase{"null", nullptr, ""}, NarrowCase{"empty", L"", ""},
                      NarrowCase{"ascii", L"Team 4711 ~!", "Team 4711 ~!"},
                      NarrowCase{"latin1IsNoAscii", L"caf\u00e9 Gr\u00fc\u00dfe", "caf? Gr??e"},
                      NarrowCase{"euroSign", L"\u20ac42", "?42"},
                      NarrowCase{"beyondBasicPlaneIsOneCharacter", L"a\U0001F600b", "a?b"},
                      NarrowCase{"twoBeyondBasicPlane", L"\U0001F600\U00010348", "??"},
                      NarrowCase{"controlCharactersKept", L"\t\x7f", "\t\x7f"}),
    [](const auto& info) { return std::string(info.param.name); });

// File names from wide strings: UTF-8 whatever the locale, one to four bytes a character.
struct Utf8Case {
    const char* name;
    const wchar_t* wide;
    std::u8string utf8;
};

class Utf8TextTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8TextTest, GivesTheCharactersInUtf8) {
    EXPECT_TRUE(utf8Text(GetParam().wide) == GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    AnyLocale, Utf8TextTest,
    ::testing::Values(Utf8Case{"null", nullptr, u8""}, Utf8Case{"ascii", L"rec 1.pcapng", u8"rec 1.pcapng"},
                      Utf8Case{"twoBytes", L"r\u00e4der", u8"r\u00e4der"},
                      Utf8Case{"threeBytes", L"\u8a18\u9332\u20ac", u8"\u8a18\u9332\u20ac"},
                      Utf8Case{"fourBytes", L"a\U0001F600b", u8"a\U0001F600b"},
                      Utf8Case{"loneSurrogateIsReplaced", L"a\xD800" L"b", u8"a\uFFFDb"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
