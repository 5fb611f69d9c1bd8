/* Wine's winnt.h as Microsoft's compiler sees Microsoft's: WCHAR is wchar_t,
 * 16 bits wide in the MSVC ABI (Wine takes char16_t unless told). And Wine
 * defines _InterlockedCompareExchange128 itself where the compiler is not
 * Microsoft's; clang-cl has it built in and refuses that definition, which
 * takes another name here. */
#pragma once
#ifndef WINE_UNICODE_NATIVE
#  define WINE_UNICODE_NATIVE
#endif
#define _InterlockedCompareExchange128 botInterlockedCompareExchange128
#include_next <winnt.h>
#undef _InterlockedCompareExchange128
