// The one bounded wait of the tests: polls a condition (pollUntil) until it
// holds or a limit passes, and fails with what was awaited and for how long,
// so that a regression shows as a failed assertion, never as a suite's time-out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "tests/support/poll_until.h"

namespace testing_support {

// Waits until condition holds; past limit, an assertion failure that names
// what was awaited. Returns whether it held, for a test that must stop there:
//   ASSERT_TRUE(waitUntil([&] { return cycles > 3; }, 5s, "three cycles"));
template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds limit, std::string_view what) {
    if (pollUntil(condition, limit)) return true;
    ADD_FAILURE() << "waited " << limit.count() << " ms for " << what << ", in vain";
    return false;
}

}  // namespace testing_support
