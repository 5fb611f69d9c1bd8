/*
 * Gives useTestWindows its headless form, for tests that ignore the window.
 */
#include "tests/host/headless_host.h"

void host_testing::useTestWindows() { useHeadlessWindows(); }
