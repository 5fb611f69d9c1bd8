/*
 * Fills the buffer through BCryptGenRandom; the null algorithm handle is allowed because the flag
 * selects the system's preferred generator.
 */
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "sim/transport/access_token.h"

namespace access_token {

void randomBytes(std::uint8_t* bytes, std::size_t count) {
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw std::runtime_error("no randomness for the live page's token");
}

}  // namespace access_token
