/*
 * Polls the thread count for up to a second until it equals the expected one, and otherwise
 * returns the last count seen.
 */
#include "tests/support/process_resources.h"

#include <chrono>

#include "tests/support/poll_until.h"

namespace testing_support {

int runningThreadsSettledAt(int expected) {
    int count = 0;
    return pollUntil([&] { return (count = runningThreads()) == expected; }, std::chrono::seconds(1)) ? expected
                                                                                                      : count;
}

}  // namespace testing_support
