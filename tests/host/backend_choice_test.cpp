// Without a usable display the layer runs headless on its own. (Each case
// needs a process of its own: the backend is chosen once per process.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/host/headless_host.h"

namespace {

using namespace host_testing;

// A fallback nobody asked for is said in one line on standard error.
void expectHeadlessWindow() {
    testing::internal::CaptureStderr();
    RecordingHost host;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, testing::MatchesRegex("no display could be opened \\(DISPLAY=[^)]*\\): the window runs headless "
                                            "and is not shown\n"));
    EXPECT_TRUE(window::headless::active());
    ASSERT_NE(host.GetWindowHandle(), nullptr);
    EXPECT_EQ(window::headless::describe(host.GetWindowHandle()).text, "Bot Control");
}

TEST(BackendChoice, NoDisplaySet) {
    unsetenv("BOTLINK_WINDOW");
    unsetenv("BOT_WINDOW");
    unsetenv("DISPLAY");
    expectHeadlessWindow();
}

// BOTLINK_WINDOW, or BOT_WINDOW as it was spelt before.
class HeadlessAskedFor : public testing::TestWithParam<const char*> {};

TEST_P(HeadlessAskedFor, IsQuiet) {
    unsetenv("BOTLINK_WINDOW");
    unsetenv("BOT_WINDOW");
    setenv(GetParam(), "headless", 1);
    testing::internal::CaptureStderr();
    RecordingHost host;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(window::headless::active());
}

INSTANTIATE_TEST_SUITE_P(BackendChoice, HeadlessAskedFor, testing::Values("BOTLINK_WINDOW", "BOT_WINDOW"));

TEST(BackendChoice, DisplayThatCannotBeOpened) {
    unsetenv("BOTLINK_WINDOW");
    unsetenv("BOT_WINDOW");
    setenv("DISPLAY", ":65000", 1);
    expectHeadlessWindow();
}

}  // namespace
