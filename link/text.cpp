#include "link/text.h"

#include <climits>
#include <cwchar>

std::string narrowText(const wchar_t* text) {
    std::string narrow;
    if (text == nullptr) return narrow;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (; *text != L'\0'; ++text) {
        std::size_t size = std::wcrtomb(bytes, *text, &state);
        if (size == static_cast<std::size_t>(-1)) {
            state = std::mbstate_t{};
            narrow += '?';
        } else {
            narrow.append(bytes, size);
        }
    }
    return narrow;
}
