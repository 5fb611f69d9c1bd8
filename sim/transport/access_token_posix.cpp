/*
 * Fills the buffer through getrandom; a count shorter than asked is treated as a failure, like an
 * error.
 */
#include <sys/random.h>

#include <stdexcept>

#include "sim/transport/access_token.h"

namespace access_token {

void randomBytes(std::uint8_t* bytes, std::size_t count) {
    if (getrandom(bytes, count, 0) != static_cast<ssize_t>(count))
        throw std::runtime_error("no randomness for the live page's token");
}

}  // namespace access_token
