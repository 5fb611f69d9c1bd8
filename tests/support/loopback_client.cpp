/*
 * Opens a blocking IPv4 stream socket to this machine and reads fixed-size pieces from it; the
 * caller owns the returned descriptor and must close it.
 */
#include "tests/support/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace testing_support {

int connectLoopback(std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        close(socket);
        return -1;
    }
    // Small packets leave at once instead of waiting for earlier ones to be acknowledged.
    const int yes = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return socket;
}

bool receiveExactly(int socket, std::uint8_t* buffer, std::size_t size) {
    for (std::size_t have = 0; have < size;) {
        const ssize_t got = recv(socket, buffer + have, size - have, 0);
        // Zero is the end of the stream, a negative value an error; bytes received before either
        // stay in buffer.
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace testing_support
