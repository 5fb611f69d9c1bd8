// The recording's file, the platform's way. Opening never waits: a named pipe
// that nobody reads is refused (on Windows, every named pipe), since the
// writer would wait on it without end. A write waits for room only until the
// recorder gives up on it, so that a stop is never held by a file that takes
// nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// The file a narrow path names as the C library reads it (the ANSI code page
// on Windows, bytes as they are elsewhere), and the one a wide path names
// (UTF-16 on Windows, which holds any name; UTF-8 elsewhere).
std::filesystem::path narrowRecordPath(const char* path);
std::filesystem::path wideRecordPath(const wchar_t* path);

class RecordFile {
public:
    enum class Opened { yes, failed, wouldBlock };
    enum class Written { all, failed, gaveUp };

    RecordFile() = default;
    ~RecordFile() { close(); }
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Creates path, or empties it; otherwise the reason in error.
    Opened open(const std::filesystem::path& path, std::string& error);
    // Writes all size bytes, unless the system fails (the reason in error) or
    // giveUp is set while the file has no room.
    Written write(const std::uint8_t* bytes, std::size_t size, const std::atomic<bool>& giveUp, std::string& error);
    void close();

private:
    int descriptor_ = -1;
};
