// The one bounded wait of the tests: polls a condition until it holds or a
// limit passes, and fails with what was awaited and for how long, so that a
// regression shows as a failed assertion, never as a suite's time-out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace testing_support {

// Polls condition every millisecond, or every `every` for one that is
// costly to look at; true once it holds, false after limit.
template <typename Condition>
[[nodiscard]] bool pollUntil(Condition&& condition, std::chrono::milliseconds limit,
                             std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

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
