// A controller that loads botlink.dll at run time, connects, unloads the
// library and runs on for a while before it exits:
//   unload-child DLL PORT linked|closed
// "linked" unloads while the link runs, "closed" after CloseConnection.
// The exit code is 0 unless a step fails, or the exception's code when a
// thread crashes.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "botlink/botlink.h"

namespace {

enum Failure { kUsage = 2, kLoad, kEntryPoints, kConnect };

template <typename Pointer>
Pointer entryPoint(HMODULE library, const char* name) {
    return reinterpret_cast<Pointer>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Otherwise a crashed thread waits for the debugger while the others run on
// and exit with 0.
LONG WINAPI endWithTheExceptionsCode(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return kUsage;
    SetUnhandledExceptionFilter(endWithTheExceptionsCode);
    const bool closeFirst = std::strcmp(argv[3], "closed") == 0;
    const HMODULE library = LoadLibraryA(argv[1]);
    if (!library) return kLoad;
    const auto connect = entryPoint<decltype(&Connect)>(library, "Connect");
    const auto closeConnection = entryPoint<decltype(&CloseConnection)>(library, "CloseConnection");
    if (!connect || !closeConnection) return kEntryPoints;
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    if (connect(L"Team", L"4711", L"127.0.0.1", port, 0) != BOT_SUCCESS) return kConnect;
    if (closeFirst) closeConnection();
    FreeLibrary(library);
    // Long enough for many exchange cycles after the unload.
    Sleep(500);
    return 0;
}
