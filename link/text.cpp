#include "link/text.h"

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

}  // namespace

std::string narrowText(const wchar_t* text) {
    std::u32string characters;
    if (text != nullptr) {
        while (*text != L'\0') characters += nextCharacter(text);
    }
    return narrowCharacters(characters);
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
