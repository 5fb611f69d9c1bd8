// The narrowing of the wide strings of the C interface on POSIX: in the "C"
// locale ASCII alone, whatever width wchar_t has.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "link/text.h"

namespace {

// Runs narrowText over a table of wide strings and compares each result with the bytes expected,
// in a locale set anew before each case.
struct NarrowCase {
    // Ends the test's name, so it must be unique and hold only letters, digits or underscores.
    const char* name;
    // May be null, which must narrow to an empty string just as L"" does.
    const wchar_t* wide;
    std::string narrow;
};

class NarrowTextTest : public ::testing::TestWithParam<NarrowCase> {
protected:
    // The locale is process-wide, so one left by another test could change the result.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(NarrowTextTest, GivesTheSameBytesEverywhere) { EXPECT_EQ(narrowText(GetParam().wide), GetParam().narrow); }

// One question mark stands for each character beyond 0x7f, not each byte or wchar_t: U+1F600
// between a and b gives "a?b", even where it takes two surrogates.
INSTANTIATE_TEST_SUITE_P(CLocale, NarrowTextTest,
                         ::testing::Values(NarrowCase{"null", nullptr, ""}, NarrowCase{"empty", L"", ""},
                                           NarrowCase{"ascii", L"Team 4711 ~!", "Team 4711 ~!"},
                                           NarrowCase{"latin1IsNoAscii", L"caf\u00e9 Gr\u00fc\u00dfe", "caf? Gr??e"},
                                           NarrowCase{"euroSign", L"\u20ac42", "?42"},
                                           NarrowCase{"beyondBasicPlaneIsOneCharacter", L"a\U0001F600b", "a?b"},
                                           NarrowCase{"twoBeyondBasicPlane", L"\U0001F600\U00010348", "??"},
                                           NarrowCase{"controlCharactersKept", L"\t\x7f", "\t\x7f"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
