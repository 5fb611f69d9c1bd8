// Unloading botlink.dll with FreeLibrary, while a link runs or after it has
// ended, must leave a process that runs on and exits cleanly. The controller
// is a child process, so that a crash shows as its exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/fake_server.h"
#include "tests/support/packets.h"

namespace {

using namespace testing_support;

struct UnloadCase {
    const char* name;
    const char* mode;  // the child's: unload while linked, or after closing
};

class UnloadTest : public ::testing::TestWithParam<UnloadCase> {};

// The exit code of the child, or nothing when it did not end within a minute.
std::optional<DWORD> runChild(std::string commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(UNLOAD_CHILD, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return std::nullopt;
    CloseHandle(started.hThread);
    std::optional<DWORD> status;
    if (WaitForSingleObject(started.hProcess, 60000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(started.hProcess, &code);
        status = code;
    } else {
        TerminateProcess(started.hProcess, 1);
    }
    CloseHandle(started.hProcess);
    return status;
}

TEST_P(UnloadTest, processExitsCleanly) {
    FakeServer server([](FakeConnection& connection) {
        if (connection.handshake())
            connection.replyLoop([](int, const Command&) { return std::optional<Reply>(Reply{}); });
    });
    const std::string commandLine = std::string("\"" UNLOAD_CHILD "\" \"" BOTLINK_DLL "\" ") +
                                    std::to_string(server.port()) + " " + GetParam().mode;
    const auto status = runChild(commandLine);
    ASSERT_TRUE(status) << "the child did not end";
    EXPECT_EQ(*status, 0u) << "exit code 0x" << std::hex << *status;
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

INSTANTIATE_TEST_SUITE_P(Unload, UnloadTest,
                         ::testing::Values(UnloadCase{"WhileLinked", "linked"}, UnloadCase{"AfterClosing", "closed"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
