/*
 * POSIX paths are already narrow strings, so fopen takes them unconverted.
 */
#include "link/file_open.h"

std::FILE* openForWriting(const std::filesystem::path& path) { return std::fopen(path.c_str(), "wb"); }
