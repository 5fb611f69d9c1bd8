// The socket layer: the few stream-socket operations the link needs, with the
// platform's differences kept in socket_<platform>.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

using socket_t = int;
constexpr socket_t kNoSocket = -1;

namespace net {

// Start and end the use of the socket layer (no-ops where the platform needs none).
bool startup();
void cleanup();

// The IPv4 address, in network byte order, of a dotted address (at once) or
// of a host name (through the resolver, which may take long).
bool parseDottedIPv4(const char* host, std::uint32_t& address);
bool lookupIPv4ByName(const char* host, std::uint32_t& address);
using HostLookup = bool (*)(const char* host, std::uint32_t& address);

socket_t openStream();
// Connects within limit; false on refusal, failure or time-out.
bool connectWithin(socket_t socket, std::uint32_t address, std::uint16_t port,
                   std::chrono::milliseconds limit);
bool setNoDelay(socket_t socket);
// Every blocking receive on the socket fails after waiting this long.
bool setReceiveLimit(socket_t socket, std::chrono::milliseconds limit);

// Sends every byte; false on failure (a closed peer raises no signal).
bool sendAll(socket_t socket, const void* data, std::size_t size);

// Outcome of a receive: bytes delivered (> 0), the peer closed (0) or a
// failure (< 0), which includes waiting past the limit.
// receiveSome blocks up to the socket's receive limit; receiveWithin takes
// bytes already there at once and otherwise waits at most limit.
std::ptrdiff_t receiveSome(socket_t socket, void* buffer, std::size_t size);
std::ptrdiff_t receiveWithin(socket_t socket, void* buffer, std::size_t size,
                             std::chrono::milliseconds limit);

// Ends both directions, waking a thread blocked in a receive on the socket.
void shutdownBoth(socket_t socket);
void closeHandle(socket_t socket);

}  // namespace net
