/* What the MSVC check's C++ library needs of time.h beyond Wine's: struct
 * timespec, timespec_get on the UCRT's 64-bit export, and _strftime_l. */
#pragma once
#include_next <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct timespec {
    time_t tv_sec;
    long tv_nsec;
};

#define TIME_UTC 1

_ACRTIMP size_t __cdecl _strftime_l(char* text, size_t room, const char* format, const struct tm* time,
                                    _locale_t locale);
_ACRTIMP int __cdecl _timespec64_get(struct timespec* now, int base);
static __inline int __cdecl timespec_get(struct timespec* now, int base) { return _timespec64_get(now, base); }

#ifdef __cplusplus
}
#endif
