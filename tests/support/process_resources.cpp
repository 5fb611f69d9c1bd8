/*
 * Rereads the thread count up to 100 times, 10 ms apart, and returns the last one, matching or
 * not.
 */
#include "tests/support/process_resources.h"

#include <chrono>
#include <thread>

namespace testing_support {

int runningThreadsSettledAt(int expected) {
    int count = runningThreads();
    for (int i = 0; i < 100 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = runningThreads();
    }
    return count;
}

}  // namespace testing_support
