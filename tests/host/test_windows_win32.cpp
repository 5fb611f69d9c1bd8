#include "tests/host/recording_host.h"

// The system's windows need no choosing; hidden, they show nothing.
void host_testing::useTestWindows() {}
