// The entry of a program with WinMain, the command line after the program's name.
#include "crt_start.h"

int __stdcall WinMain(void* instance, void* previous, char* commandLine, int show);
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
enum { ShowDefault = 10 };

int WinMainCRTStartup(void) {
    startRuntime(_crt_gui_app);
    exit(WinMain(GetModuleHandleA(0), 0, _get_narrow_winmain_command_line(), ShowDefault));
}
