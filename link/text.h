// Wide strings from the C interface, narrowed for the login packet and the host look-up.
#pragma once

#include <string>

// The current locale's multibyte form of text (null reads as empty); a
// character that has none becomes '?', the rest is kept.
std::string narrowText(const wchar_t* text);
