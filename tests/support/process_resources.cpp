#include "tests/support/process_resources.h"

#include <dirent.h>

#include <chrono>
#include <thread>

namespace testing_support {

namespace {
int entriesIn(const char* directory) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}
}  // namespace

int openDescriptors() { return entriesIn("/proc/self/fd"); }
int runningThreads() { return entriesIn("/proc/self/task"); }

int runningThreadsSettledAt(int expected) {
    int count = runningThreads();
    for (int i = 0; i < 100 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = runningThreads();
    }
    return count;
}

}  // namespace testing_support
