// Opening a file by a path that may hold any character: on Windows the narrow
// C library functions read the ANSI code page, so a wide path takes the wide
// entry.
#pragma once

#include <cstdio>
#include <filesystem>

// The file at path, created or emptied, for writing bytes; null when it cannot be opened.
std::FILE* openForWriting(const std::filesystem::path& path);
