// Wide strings from the C interface, narrowed for the login packet and the host look-up.
#pragma once

#include <string>

// The current locale's multibyte form of text (null reads as empty); a
// character that has none becomes '?', the rest is kept.
std::string narrowText(const wchar_t* text);

// text in UTF-8 (null reads as empty), whatever the locale: a file name from a
// wide string. A code unit that is no character becomes U+FFFD.
std::u8string utf8Text(const wchar_t* text);
