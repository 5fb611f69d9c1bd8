// The host's texts are Windows-1252 bytes; a toolkit that speaks UTF-8 gets
// them converted at its edge.
#pragma once

#include <string>
#include <string_view>

std::string utf8FromWindows1252(std::string_view text);
