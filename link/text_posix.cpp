// Narrowing on POSIX: the C library's current locale, as wcrtomb has it.
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>

#include "link/text.h"

namespace {

// The "C" locale has a narrow form for ASCII only, whatever the C library
// would make of other characters there.
bool inPlainLocale() {
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

}  // namespace

std::string narrowCharacters(const std::u32string& characters) {
    std::string narrow;
    const bool plain = inPlainLocale();
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (const char32_t character : characters) {
        if (character < 0x80 && plain) {
            narrow += static_cast<char>(character);
            continue;
        }
        const bool oneUnit = character <= static_cast<char32_t>(WCHAR_MAX) && !plain;
        const std::size_t size =
            oneUnit ? std::wcrtomb(bytes, static_cast<wchar_t>(character), &state) : static_cast<std::size_t>(-1);
        if (size == static_cast<std::size_t>(-1)) {
            state = std::mbstate_t{};
            narrow += '?';
        } else {
            narrow.append(bytes, size);
        }
    }
    return narrow;
}
