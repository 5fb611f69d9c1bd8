// The one way a test says that it does not run here, and why: it skips
// inside the test with its reason, which ./run test lists at the end.
#pragma once

#include <gtest/gtest.h>

namespace testing_support {

bool runningOnWindows();
// Wine, which runs the Windows build here, is not Windows in every respect.
bool runningUnderWine();

// Reasons that several suites give.
inline constexpr const char* kWineResetsAsCloses = "Wine hands a connection reset to the program as an orderly close";
inline constexpr const char* kWineSignals =
    "the console's Ctrl+Break that stands for a signal does not reach a child under Wine without a console";

}  // namespace testing_support

#define SKIP_ON_WINDOWS(reason) \
  if (testing_support::runningOnWindows()) GTEST_SKIP() << "not on Windows: " << (reason)
#define SKIP_UNDER_WINE(reason) \
  if (testing_support::runningUnderWine()) GTEST_SKIP() << "not under Wine: " << (reason)
