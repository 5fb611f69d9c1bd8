/* What the MSVC check's C++ library needs of stdlib.h beyond Wine's:
 * MB_CUR_MAX, _sys_nerr and functions that ucrtbase.dll exports. */
#pragma once
#include_next <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

_ACRTIMP int __cdecl ___mb_cur_max_l_func(_locale_t locale);
_ACRTIMP int* __cdecl __sys_nerr(void);
_ACRTIMP double __cdecl _strtod_l(const char* text, char** end, _locale_t locale);
_ACRTIMP float __cdecl _strtof_l(const char* text, char** end, _locale_t locale);

#define MB_CUR_MAX ___mb_cur_max_func()
#define _sys_nerr (*__sys_nerr())

#ifdef __cplusplus
}
#endif
