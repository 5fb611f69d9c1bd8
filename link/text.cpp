/*
 * Turns wide strings into narrow ones in two ways: by the current locale's multibyte encoding, or
 * as UTF-8 whatever the locale. Both loops take one whole character at a time from a shared
 * reader, which joins UTF-16 surrogate pairs, and replace what cannot be expressed instead of
 * failing. The locale is looked at once per conversion.
 */
#include "link/text.h"

#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>

namespace {

// The next character of text, read as UTF-16 where wchar_t has 16 bits, so
// that a surrogate pair is one character; advances text past it.
char32_t nextCharacter(const wchar_t*& text) {
    // The caller has checked that text is not at its end. Reading one unit further is then within
    // the string, as it is at most the terminator, which is no low surrogate.
    const auto unit = static_cast<char32_t>(*text++);
    if constexpr (sizeof(wchar_t) == 2) {
        const auto low = static_cast<char32_t>(*text);
        if (unit >= 0xD800 && unit <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
            ++text;
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    return unit;
}

// The "C" locale has a narrow form for ASCII only, whatever the C library
// would make of other characters there.
bool inPlainLocale() {
    // A null second argument only asks for the locale's name and changes nothing.
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

}  // namespace

std::string narrowText(const wchar_t* text) {
    std::string narrow;
    if (text == nullptr) return narrow;
    const bool plain = inPlainLocale();
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    while (*text != L'\0') {
        const char32_t character = nextCharacter(text);
        if (character < 0x80 && plain) {
            narrow += static_cast<char>(character);
            continue;
        }
        // A character joined from a pair does not fit a 16-bit wchar_t, so it cannot go through
        // wcrtomb and becomes '?'.
        const bool oneUnit = character <= static_cast<char32_t>(WCHAR_MAX) && !plain;
        const std::size_t size = oneUnit ? std::wcrtomb(bytes, static_cast<wchar_t>(character), &state)
                                         : static_cast<std::size_t>(-1);
        if (size == static_cast<std::size_t>(-1)) {
            // A failed wcrtomb leaves the shift state unspecified, so the next character starts
            // from a fresh one.
            state = std::mbstate_t{};
            narrow += '?';
        } else {
            narrow.append(bytes, size);
        }
    }
    return narrow;
}

std::u8string utf8Text(const wchar_t* text) {
    std::u8string utf8;
    if (text == nullptr) return utf8;
    while (*text != L'\0') {
        char32_t c = nextCharacter(text);
        // A surrogate still seen here had no partner, and UTF-8 has no form for it.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            utf8 += static_cast<char8_t>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 becomes C3 A9.
            utf8 += static_cast<char8_t>(0xC0 | (c >> 6));
            utf8 += static_cast<char8_t>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char8_t>(0xE0 | (c >> 12));
            utf8 += static_cast<char8_t>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char8_t>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char8_t>(0xF0 | (c >> 18));
            utf8 += static_cast<char8_t>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char8_t>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char8_t>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}
