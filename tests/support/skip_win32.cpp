#include <windows.h>

#include "tests/support/skip.h"

namespace testing_support {

bool runningOnWindows() { return true; }

// Wine's ntdll exports a function that Windows' does not have.
bool runningUnderWine() {
    static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

}  // namespace testing_support
