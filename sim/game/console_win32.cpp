// Windows pipes cannot be polled for room: the console's pipe is switched to
// non-blocking writes, which take what fits, and retried until the limit.
#include "sim/game/console.h"

#include <windows.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace console {

namespace {

// One WriteFile: the bytes written, 0 (no room) or kGone.
long writeOnce(HANDLE handle, const char* data, DWORD size) {
    DWORD count = 0;
    if (WriteFile(handle, data, size, &count, nullptr)) return static_cast<long>(count);
    const DWORD error = GetLastError();
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? kGone : 0;
}

}  // namespace

long writeSome(std::FILE* out, const char* data, std::size_t size, int limitMs) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return kGone;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 16));
    if (GetFileType(handle) != FILE_TYPE_PIPE) return writeOnce(handle, data, chunk);

    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    SetNamedPipeHandleState(handle, &mode, nullptr, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const long result = writeOnce(handle, data, chunk);
        if (result != 0 || std::chrono::steady_clock::now() >= until) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace console
