// Team names and student numbers as botsim's log and viewer and botlink-dump
// show them: UTF-8 as it is, every other byte as a visible escape; quoted,
// with the quotes inside escaped too.
#include <gtest/gtest.h>

#include <string>

#include "protocol/printable.h"

namespace {

// Each Field pairs raw bytes with the text they must become, and two parameterized suites run such
// pairs, one through printable and one through quotedPrintable. The name becomes the end of the
// test's name, so it has to be unique within its suite and made of letters, digits and
// underscores.
struct Field {
    const char* name;
    std::string bytes;
    std::string shown;
};

class Printable : public ::testing::TestWithParam<Field> {};

TEST_P(Printable, ShowsUtf8AsItIsAndEveryOtherByteEscaped) {
    // The size goes along with the pointer, so the bytes may contain a 0; the text must stop there
    // even though the size reaches further.
    EXPECT_EQ(printable(GetParam().bytes.data(), GetParam().bytes.size()), GetParam().shown);
}

// Literals such as "\x91" "and" are split because a hex escape swallows every hex digit after it,
// here the a. A backslash in the input is doubled, so the typed text \xFC stays distinct from an
// escaped byte FC.
INSTANTIATE_TEST_SUITE_P(
    Fields, Printable,
    ::testing::Values(Field{"ascii", "Red Team 7", "Red Team 7"},
                      Field{"utf8Latin",
                            "\xC3\x91"
                            "and\xC3\xBA",
                            "\xC3\x91"
                            "and\xC3\xBA"},  // Ñandú
                      Field{"utf8ThreeAndFourBytes", "\xE2\x82\xAC \xF0\x9F\xA4\x96", "\xE2\x82\xAC \xF0\x9F\xA4\x96"},
                      Field{"windows1252", "M\xFCller", "M\\xFCller"},
                      Field{"controlBytes", "a\x01\x1B[2Jb\x7F", "a\\x01\\x1B[2Jb\\x7F"},
                      Field{"backslash", "a\\xFC", "a\\\\xFC"}, Field{"cutShortSequence", "ab\xC3", "ab\\xC3"},
                      Field{"continuationAlone", "\x80x", "\\x80x"}, Field{"overlongSlash", "\xC0\xAF", "\\xC0\\xAF"},
                      Field{"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                      Field{"beyondUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                      Field{"leadBeyondF4", "\xF5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
                      Field{"c1Control", "\xC2\x85", "\\xC2\\x85"},
                      Field{"endsAtTheFirstZero", std::string("Team\0hidden", 11), "Team"}),
    [](const auto& info) { return info.param.name; });

class QuotedPrintable : public ::testing::TestWithParam<Field> {};

TEST_P(QuotedPrintable, CannotEndItsQuotesOrItsLine) { EXPECT_EQ(quotedPrintable(GetParam().bytes), GetParam().shown); }

// In backslashBeforeQuote both characters need escaping: if only the quote were escaped, the
// result a\\" would read as an escaped backslash followed by the closing quote.
INSTANTIATE_TEST_SUITE_P(Fields, QuotedPrintable,
                         ::testing::Values(Field{"plain", "Red Team 7", "\"Red Team 7\""},
                                           Field{"quote", "a\" student \"b", "\"a\\\" student \\\"b\""},
                                           Field{"backslashBeforeQuote", "a\\\"", "\"a\\\\\\\"\""},
                                           Field{"newline", "a\nb", "\"a\\x0Ab\""}, Field{"empty", "", "\"\""}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
