// The client end of a plain TCP link to a server on this machine, for tests
// and benchmarks that speak the protocol by hand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testing_support {

// A socket connected to 127.0.0.1:port with TCP_NODELAY set, or -1.
int connectLoopback(std::uint16_t port);

// Receives exactly size bytes; false when the peer closed or a receive failed.
bool receiveExactly(int socket, std::uint8_t* buffer, std::size_t size);

}  // namespace testing_support
