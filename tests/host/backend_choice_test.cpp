// Without a usable display the layer runs headless on its own. (Each case
// needs a process of its own: the backend is chosen once per process.)
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/host/headless_host.h"

namespace {

using namespace host_testing;

void expectHeadlessWindow() {
    RecordingHost host;
    EXPECT_TRUE(window::headless::active());
    ASSERT_NE(host.GetWindowHandle(), nullptr);
    EXPECT_EQ(window::headless::describe(host.GetWindowHandle()).text, "Bot Control");
}

TEST(BackendChoice, NoDisplaySet) {
    unsetenv("BOT_WINDOW");
    unsetenv("DISPLAY");
    expectHeadlessWindow();
}

TEST(BackendChoice, DisplayThatCannotBeOpened) {
    unsetenv("BOT_WINDOW");
    setenv("DISPLAY", ":65000", 1);
    expectHeadlessWindow();
}

}  // namespace
