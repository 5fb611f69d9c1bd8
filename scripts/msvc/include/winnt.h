/* Wine's winnt.h defines _InterlockedCompareExchange128 itself where the
 * compiler is not Microsoft's; clang-cl has it built in and refuses that
 * definition, which takes another name here. */
#pragma once
#define _InterlockedCompareExchange128 botInterlockedCompareExchange128
#include_next <winnt.h>
#undef _InterlockedCompareExchange128
