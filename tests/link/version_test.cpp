// The library's version: the header's numbers, the text BotVersion gives, and
// the version the build gave the library, all one.
#include <gtest/gtest.h>

#include <string>

#include "botlink/botlink.h"

TEST(Version, LibraryHeaderAndBuildAgree) {
    const std::string header = std::to_string(BOTLINK_VERSION_MAJOR) + "." + std::to_string(BOTLINK_VERSION_MINOR) +
                               "." + std::to_string(BOTLINK_VERSION_PATCH);
    ASSERT_NE(BotVersion(), nullptr);
    EXPECT_EQ(std::string(BotVersion()), header);
    EXPECT_EQ(header, BOTLINK_BUILT_VERSION);
}
