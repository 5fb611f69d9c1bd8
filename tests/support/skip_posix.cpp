/*
 * Answers no to both questions, so neither skip macro skips here.
 */
#include "tests/support/skip.h"

namespace testing_support {

bool runningOnWindows() { return false; }
bool runningUnderWine() { return false; }

}  // namespace testing_support
