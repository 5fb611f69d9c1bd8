/*
 * Pins the module by an address inside it, so no file name is needed.
 */
#include "link/module.h"

#include <windows.h>

void pinLinkModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pinLinkModule), &module);
}
