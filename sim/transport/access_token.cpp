/*
 * Makes a token by writing 16 random bytes as hexadecimal digits, high half first (0xa7 becomes
 * "a7"), and compares a given token with the real one.
 */
#include "sim/transport/access_token.h"

#include <array>
#include <cstdint>

namespace access_token {

std::string make() {
    std::array<std::uint8_t, 16> bytes{};
    randomBytes(bytes.data(), bytes.size());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (const std::uint8_t byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 15];
    }
    return token;
}

bool matches(std::string_view given, std::string_view token) {
    if (given.size() != token.size()) return false;
    // Differences are gathered over the whole length without an early exit, so the time does not
    // tell where the first wrong digit is.
    unsigned difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(token[i]);
    return difference == 0;
}

}  // namespace access_token
