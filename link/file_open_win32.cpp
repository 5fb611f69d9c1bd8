/*
 * Hands the path's native wide characters to _wfopen without narrowing them.
 */
#include "link/file_open.h"

#include <wchar.h>

std::FILE* openForWriting(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"wb"); }
