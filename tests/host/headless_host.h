// Shared by the host and example tests: the headless backend, and a host
// that records what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/window_headless.h"
#include "tests/host/recording_host.h"

namespace host_testing {

// Chooses the headless backend before the first window of the process.
inline void useHeadlessWindows() { setenv("BOTLINK_WINDOW", "headless", 1); }

}  // namespace host_testing
