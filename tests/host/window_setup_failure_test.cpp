// A host whose window cannot be made: the console line, and a host that stays
// usable without a window. (Its own program: the class it spoils is
// process-wide.)
#include <gtest/gtest.h>

#include "host/window.h"
#include "tests/host/headless_host.h"

namespace {

using namespace host_testing;

LRESULT otherProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return window::defaultProcedure(window, message, wParam, lParam);
}

TEST(WindowSetupFailure, ClassTakenByAnotherProcedureStopsConstructionEarly) {
    useHeadlessWindows();
    ASSERT_TRUE(window::registerClass("VexBotLibrary", otherProcedure));
    testing::internal::CaptureStderr();
    RecordingHost host;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RegisterClass failed (last error 0x582)\n");
    EXPECT_EQ(activeLibrary.load(), &host);
    EXPECT_EQ(host.GetWindowHandle(), nullptr);
    EXPECT_FALSE(host.IsRunning());
    host.AddButton("Verbinden", 0);
    host.RunMessageLoop();  // no window that could end it: returns at once
    EXPECT_EQ(host.SendWindowMessage(WM_DESTROY), 0);
    EXPECT_TRUE(host.commands().empty());
}

}  // namespace
