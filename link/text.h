// Wide strings from the C interface, narrowed for the login packet and the host look-up.
#pragma once

#include <string>

// The platform's narrow form of text (null reads as empty), see
// narrowCharacters; a character that has none becomes '?', the rest is kept.
std::string narrowText(const wchar_t* text);

// The platform's part (text_posix.cpp, text_win32.cpp): the narrow form of
// the characters in the C library's current locale on POSIX, in the process's
// ANSI code page on Windows, whatever the C locale of this library's runtime
// (a program built with another compiler has a C runtime of its own, whose
// setlocale does not reach ours). '?' for each character without one.
std::string narrowCharacters(const std::u32string& characters);

// text in UTF-8 (null reads as empty), whatever the locale: a file name from a
// wide string. A code unit that is no character becomes U+FFFD.
std::u8string utf8Text(const wchar_t* text);
