// What the test process holds right now, to show that nothing is left behind.
#pragma once

namespace testing_support {

int openDescriptors();
int runningThreads();
// The thread count once it has come down to expected, or after a second the
// count then. A thread that has been joined can still be listed for a moment.
int runningThreadsSettledAt(int expected);

}  // namespace testing_support
