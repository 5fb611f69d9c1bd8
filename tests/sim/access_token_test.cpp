// The live page's teacher's token.
#include <gtest/gtest.h>

#include <set>

#include "sim/access_token.h"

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

}  // namespace
