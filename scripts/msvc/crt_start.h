// The start-up code's part that every entry point shares.
#pragma once
#include <corecrt_startup.h>

// Sets up the UCRT for a program of that type and runs the static initialisers.
void __cdecl startRuntime(_crt_app_type appType);

// The UCRT exports these; its headers leave them to the start-up code.
_ACRTIMP int* __cdecl __p___argc(void);
_ACRTIMP char*** __cdecl __p___argv(void);
_ACRTIMP __declspec(noreturn) void __cdecl exit(int status);
