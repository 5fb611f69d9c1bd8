// A controller that loads botlink.dll at run time, connects, unloads the
// library and runs on for a while before it exits:
//   unload-child DLL PORT linked|closed
// "linked" unloads while the link runs, "closed" after CloseConnection.
// The exit code is 0 unless a step fails (or the process crashes).
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "botlink/botlink.h"

namespace {

enum Failure { kUsage = 2, kLoad, kEntryPoints, kConnect };

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return kUsage;
    const bool closeFirst = std::strcmp(argv[3], "closed") == 0;
    const HMODULE library = LoadLibraryA(argv[1]);
    if (!library) return kLoad;
    const auto connect = reinterpret_cast<decltype(&Connect)>(GetProcAddress(library, "Connect"));
    const auto closeConnection = reinterpret_cast<decltype(&CloseConnection)>(GetProcAddress(library, "CloseConnection"));
    if (!connect || !closeConnection) return kEntryPoints;
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    if (connect(L"Team", L"4711", L"127.0.0.1", port, 0) != BOT_SUCCESS) return kConnect;
    if (closeFirst) closeConnection();
    FreeLibrary(library);
    // Long enough for many exchange cycles after the unload.
    Sleep(500);
    return 0;
}
