// File names from the wide strings of the C interface, in UTF-8 on every
// platform; the narrowing of names is the platform's (text_posix_test.cpp,
// text_win32_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "link/text.h"

namespace {

// File names from wide strings: UTF-8 whatever the locale, one to four bytes a character.
struct Utf8Case {
    const char* name;
    const wchar_t* wide;
    std::u8string utf8;
};

class Utf8TextTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8TextTest, GivesTheCharactersInUtf8) { EXPECT_TRUE(utf8Text(GetParam().wide) == GetParam().utf8); }

INSTANTIATE_TEST_SUITE_P(AnyLocale, Utf8TextTest,
                         ::testing::Values(Utf8Case{"null", nullptr, u8""},
                                           Utf8Case{"ascii", L"rec 1.pcapng", u8"rec 1.pcapng"},
                                           Utf8Case{"twoBytes", L"r\u00e4der", u8"r\u00e4der"},
                                           Utf8Case{"threeBytes", L"\u8a18\u9332\u20ac", u8"\u8a18\u9332\u20ac"},
                                           Utf8Case{"fourBytes", L"a\U0001F600b", u8"a\U0001F600b"},
                                           Utf8Case{"loneSurrogateIsReplaced",
                                                    L"a\xD800"
                                                    L"b",
                                                    u8"a\uFFFDb"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
