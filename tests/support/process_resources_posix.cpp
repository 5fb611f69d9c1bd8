// What the process holds, as Linux lists it under /proc.
#include "tests/support/process_resources.h"

#include <dirent.h>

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

}  // namespace testing_support
