// The files botlink-dump writes appear whole or not at all: each is written
// as a new file in its folder and renamed over its name once complete, so
// that a run that fails leaves an existing output as it was and nothing
// else behind. An output that is the recording itself is refused.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Whether path names the file open as `file` (the same device and inode, by
// whatever name or link); false when path does not exist.
bool isSameFile(std::FILE* file, const std::string& path);

class OutputFile {
public:
    // Makes the new file beside path; opened() says whether it could be.
    explicit OutputFile(std::string path);
    ~OutputFile();  // removes the new file unless it was committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool opened() const { return !temporary_.empty(); }
    // Why it could not be made.
    const std::string& error() const { return error_; }
    // Where to write meanwhile.
    const std::string& temporaryPath() const { return temporary_; }
    // Puts the new file in place of path; false with a description.
    bool commit(std::string& error);

private:
    std::string path_;
    std::string temporary_;
    std::string error_;
};

// Writes a whole file of size bytes so; false with a description.
bool writeWholeFile(const std::string& path, const void* data, std::size_t size, std::string& error);
