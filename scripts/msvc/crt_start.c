// The start-up part of the C runtime that cl links statically (libcmt.lib),
// for the MSVC check: what every entry point shares (the UCRT's arguments, the
// static initialisers between the .CRT$X* markers) and the few symbols that
// the compiler's code refers to. The entry points are in crt_main.c and
// crt_winmain.c, one object each, so that a program links only its own; the
// rest comes from ucrtbase.dll.
// Neither stdlib.h nor windows.h (which includes it): they declare atexit as
// the DLL's, which it is not here.
#include "crt_start.h"

#pragma comment(lib, "ucrt.lib")
#pragma comment(lib, "kernel32.lib")
// What libc++ takes from the platform's C++ runtime (uncaught_exceptions,
// exception_ptr); a program that uses none of it imports nothing from there.
#pragma comment(lib, "vcruntime.lib")
#pragma comment(lib, "msvcprt.lib")

_ACRTIMP void __cdecl _initterm(_PVFV* first, _PVFV* last);
_ACRTIMP int __cdecl _initterm_e(_PIFV* first, _PIFV* last);

// Initialisers of C (XI) and C++ (XC) lie between these markers, sorted by the linker.
#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XIA")) _PIFV __xi_a[] = {0};
__declspec(allocate(".CRT$XIZ")) _PIFV __xi_z[] = {0};
__declspec(allocate(".CRT$XCA")) _PVFV __xc_a[] = {0};
__declspec(allocate(".CRT$XCZ")) _PVFV __xc_z[] = {0};

// The compiler marks programs that use floating point with this.
int _fltused = 0x9875;

// The stack guard's value and its check (/GS).
unsigned __int64 __security_cookie = 0x2B992DDFA232ull;

void __cdecl __security_check_cookie(unsigned __int64 cookie) {
    if (cookie != __security_cookie) __fastfail(2);
}

// Static destructors register here; the UCRT runs them at exit.
int __cdecl atexit(_PVFV function) { return _crt_atexit(function); }

void __cdecl startRuntime(_crt_app_type appType) {
    _set_app_type(appType);
    _configure_narrow_argv(_crt_argv_unexpanded_arguments);
    _initialize_narrow_environment();
    if (_initterm_e(__xi_a, __xi_z) != 0) exit(255);
    _initterm(__xc_a, __xc_z);
}
