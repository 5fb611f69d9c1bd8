// What the test process holds right now, to show that nothing is left behind.
#pragma once

namespace testing_support {

int openDescriptors();
int runningThreads();

}  // namespace testing_support
