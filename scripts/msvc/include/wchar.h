/* What the MSVC check's C++ library needs of wchar.h beyond Wine's:
 * functions that ucrtbase.dll exports. */
#pragma once
#include_next <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

_ACRTIMP long double __cdecl wcstold(const wchar_t* text, wchar_t** end);
_ACRTIMP errno_t __cdecl wcrtomb_s(size_t* size, char* bytes, size_t room, wchar_t character, mbstate_t* state);
_ACRTIMP int __cdecl _iswcntrl_l(wint_t c, _locale_t locale);
_ACRTIMP int __cdecl _iswxdigit_l(wint_t c, _locale_t locale);

#ifdef __cplusplus
}
#endif
