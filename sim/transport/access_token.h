// The teacher's token of the live page: what botsim prints at start and a
// control request from the page must carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace access_token {

// 32 hexadecimal digits from the system's source of randomness; throws
// std::runtime_error when it has none.
std::string make();
// count bytes from the system's source of randomness (the platform's own
// file); throws std::runtime_error when it has none.
void randomBytes(std::uint8_t* bytes, std::size_t count);
// Whether given is token, taking as long whatever the digits that differ.
bool matches(std::string_view given, std::string_view token);

}  // namespace access_token
