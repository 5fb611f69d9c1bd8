/*
 * Makes text from a byte field fit for one printed line. printable() walks the bytes up to the
 * first 0 and asks printableSequence() at each position whether a whole character starts there: if
 * so it is copied, if not one byte is escaped and the walk goes on behind it. quotedPrintable()
 * wraps that result in quotes.
 */
#include "protocol/printable.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the UTF-8 sequence of a printable character at text[0]
// (shortest form, no surrogate, no C1 control, at most U+10FFFF), or 0.
std::size_t printableSequence(const unsigned char* text, std::size_t size) {
    const unsigned char lead = text[0];
    if (lead >= 0x20 && lead < 0x7F) return 1;
    // 0x80 to 0xC1 and 0xF5 upwards cannot begin a valid sequence, so they get 0.
    const std::size_t length = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || length > size) return 0;
    std::uint32_t code = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (text[i] & 0x3Fu);
    }
    // Indexed by length: E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
    static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code >= 0x80 && code <= 0x9F) return 0;
    return length;
}

}  // namespace

std::string printable(const char* text, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t end = 0;
    while (end < size && bytes[end] != 0) ++end;
    std::string result;
    for (std::size_t i = 0; i < end;) {
        if (bytes[i] == '\\') {
            result += "\\\\";
            ++i;
        } else if (const std::size_t length = printableSequence(bytes + i, end - i); length > 0) {
            result.append(text + i, length);
            i += length;
        } else {
            // Four characters such as \xFC and the closing 0.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", bytes[i]);
            result += escaped;
            ++i;
        }
    }
    return result;
}

std::string quotedPrintable(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : printable(text.data(), text.size())) {
        // Backslashes are already doubled here; escaping quotes earlier would double theirs too.
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}
