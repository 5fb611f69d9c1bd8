// The host's texts are Windows-1252 bytes; a toolkit that speaks UTF-8 or
// UTF-16 gets them converted at its edge, whatever the system's code page.
#pragma once

#include <string>
#include <string_view>

std::string utf8FromWindows1252(std::string_view text);
// Each byte becomes one UTF-16 unit (every Windows-1252 character lies in
// the Basic Multilingual Plane).
std::wstring wideFromWindows1252(std::string_view text);
