// The one polling loop of the tests and of their helpers: looks at a
// condition until it holds or a limit passes. Free of the test framework, so
// that the helpers the benchmarks share can use it too.
#pragma once

#include <chrono>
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

}  // namespace testing_support
