// The recording's file on Windows, through the C runtime, opened by its wide
// name (the narrow one would go through the ANSI code page). Opening a named
// pipe's client end does not wait, but writing to it would until the server
// reads: a named pipe is refused. A disk file never waits for room.
#include "link/recording_file.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <system_error>

namespace {

std::string systemText(int number) { return std::generic_category().message(number); }

}  // namespace

// As the C runtime's narrow functions convert it, for the wide one to open.
std::filesystem::path narrowRecordPath(const char* path) {
    const int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (length <= 1) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

std::filesystem::path wideRecordPath(const wchar_t* path) { return std::wstring(path); }

RecordFile::Opened RecordFile::open(const std::filesystem::path& path, std::string& error) {
    close();
    descriptor_ =
        _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (descriptor_ < 0) {
        error = systemText(errno);
        return Opened::failed;
    }
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_))) == FILE_TYPE_PIPE) {
        close();
        error = "a named pipe, whose writer could wait without end";
        return Opened::wouldBlock;
    }
    return Opened::yes;
}

RecordFile::Written RecordFile::write(const std::uint8_t* bytes, std::size_t size, const std::atomic<bool>&,
                                      std::string& error) {
    while (size > 0) {
        const unsigned piece = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        const int wrote = _write(descriptor_, bytes, piece);
        if (wrote <= 0) {
            error = systemText(wrote == 0 ? EIO : errno);
            return Written::failed;
        }
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return Written::all;
}

void RecordFile::close() {
    if (descriptor_ < 0) return;
    _close(descriptor_);
    descriptor_ = -1;
}
