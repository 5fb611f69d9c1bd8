// Narrowing on Windows: the process's ANSI code page, as Windows converts to
// it, without best-fit letters (a character the code page lacks becomes '?',
// not a look-alike).
#include <windows.h>

#include "link/text.h"

namespace {

// character in UTF-16, into units; 0 for a value that is no character.
int utf16Units(char32_t character, wchar_t units[2]) {
    if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) return 0;
    if (character < 0x10000) {
        units[0] = static_cast<wchar_t>(character);
        return 1;
    }
    units[0] = static_cast<wchar_t>(0xD800 + ((character - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
    return 2;
}

// Windows takes neither flags nor a default character for UTF-8, whose
// every character has a form.
void appendInCodePage(std::string& narrow, char32_t character, UINT codePage) {
    wchar_t units[2];
    const int count = utf16Units(character, units);
    char bytes[8];
    BOOL lacking = FALSE;
    const bool utf8 = codePage == CP_UTF8;
    const int size = count == 0 ? 0
                                : WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, units, count, bytes,
                                                      sizeof bytes, nullptr, utf8 ? nullptr : &lacking);
    if (size <= 0 || lacking) {
        narrow += '?';
    } else {
        narrow.append(bytes, static_cast<std::size_t>(size));
    }
}

}  // namespace

std::string narrowCharacters(const std::u32string& characters) {
    std::string narrow;
    const UINT codePage = GetACP();
    for (const char32_t character : characters) appendInCodePage(narrow, character, codePage);
    return narrow;
}
