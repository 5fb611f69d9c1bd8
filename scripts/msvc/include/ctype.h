/* What the MSVC check's C++ library needs of ctype.h beyond Wine's:
 * functions that ucrtbase.dll exports. */
#pragma once
#include_next <ctype.h>

#ifdef __cplusplus
extern "C" {
#endif

_ACRTIMP const unsigned short* __cdecl __pctype_func(void);
_ACRTIMP int __cdecl _isalnum_l(int c, _locale_t locale);
_ACRTIMP int __cdecl _isalpha_l(int c, _locale_t locale);
_ACRTIMP int __cdecl _iscntrl_l(int c, _locale_t locale);
_ACRTIMP int __cdecl _isdigit_l(int c, _locale_t locale);
_ACRTIMP int __cdecl _isgraph_l(int c, _locale_t locale);
_ACRTIMP int __cdecl _islower_l(int c, _locale_t locale);
_ACRTIMP int __cdecl _ispunct_l(int c, _locale_t locale);
_ACRTIMP int __cdecl _isupper_l(int c, _locale_t locale);
_ACRTIMP int __cdecl _isxdigit_l(int c, _locale_t locale);

#ifdef __cplusplus
}
#endif
