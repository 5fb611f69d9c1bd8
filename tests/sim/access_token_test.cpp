// The live page's teacher's token.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "sim/transport/access_token.h"

namespace {

TEST(AccessTokenTest, IsThirtyTwoHexDigitsNewEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string token = access_token::make();
        ASSERT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(AccessTokenTest, MatchesOnlyItself) {
    const std::string token = access_token::make();
    EXPECT_TRUE(access_token::matches(token, token));
    std::string wrong = token;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    for (const std::string& given : {std::string(), wrong, token.substr(0, 31), token + "0", std::string(32, '\0')})
        EXPECT_FALSE(access_token::matches(given, token)) << given;
}

// Every digit of the token is one of its own: over many tokens each
// position takes every digit, and no two positions (the two of a byte
// least of all) agree more often than chance has them agree, one time in 16.
TEST(AccessTokenTest, EachDigitVariesOnItsOwn) {
    constexpr int kTokens = 4096;
    constexpr int kExpected = kTokens / 16;  // for each digit at a position, and for two positions agreeing
    std::vector<std::string> tokens;
    for (int i = 0; i < kTokens; ++i) tokens.push_back(access_token::make());
    const std::size_t length = tokens.front().size();
    for (std::size_t position = 0; position < length; ++position) {
        std::array<int, 16> seen{};
        for (const std::string& token : tokens) ++seen[std::string_view("0123456789abcdef").find(token[position])];
        for (int digit = 0; digit < 16; ++digit)
            EXPECT_GT(seen[digit], kExpected / 2) << "digit " << digit << " at position " << position;
    }
    for (std::size_t first = 0; first < length; ++first) {
        for (std::size_t second = first + 1; second < length; ++second) {
            int agreeing = 0;
            for (const std::string& token : tokens) agreeing += token[first] == token[second] ? 1 : 0;
            EXPECT_LT(agreeing, kExpected * 2) << "positions " << first << " and " << second;
        }
    }
}

}  // namespace
