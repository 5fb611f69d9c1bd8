// libbotlink.so exports its C interface and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

TEST(Exports, SharedLibraryExportsExactlyTheCInterface) {
    const std::string command = std::string("nm -D --defined-only --extern-only ") + BOTLINK_FILE;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) exported.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected = {
        "Connect", "CloseConnection", "RequestBot", "ReleaseBot", "StartVideo",
        "Drive", "Kick", "GetXPos", "GetYPos", "GetAngle", "GetBallXPos", "GetBallYPos",
        "GetPhotoSensorValue",
        // extensions
        "SetCycleHook", "CopyVideoFrame", "BotResultText", "GetLinkInfo", "WaitForCycle",
        "BotRecordStart", "BotRecordStop", "BotLastErrorDetail", "BotSetStepMode", "BotStep", "BotSetPause",
        "BotSetReconnect", "BotRecordStartW", "BotVersion",
    };
    EXPECT_EQ(exported, expected);
}
