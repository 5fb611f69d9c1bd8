// The socket layer on POSIX.
#include "link/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace net {

bool startup() { return true; }
void cleanup() {}

bool parseDottedIPv4(const char* host, std::uint32_t& address) {
    in_addr dotted{};
    if (inet_aton(host, &dotted) == 0) return false;
    address = dotted.s_addr;
    return true;
}

// Limiting the hints to IPv4 is what lets the first result be read as a sockaddr_in below. The
// address stays in network byte order, and a failed look-up leaves the caller's variable
// untouched.
bool lookupIPv4ByName(const char* host, std::uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

socket_t openStream() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

// True means that poll reported something, which may be an error or a hang-up as well as the event
// asked for, so the caller's next socket call has to tell which.
static bool waitFor(socket_t socket, short events, std::chrono::milliseconds limit) {
    pollfd entry{socket, events, 0};
    int result;
    do {
        result = poll(&entry, 1, static_cast<int>(limit.count()));
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

bool connectWithin(socket_t socket, std::uint32_t address, std::uint16_t port,
                   std::chrono::milliseconds limit) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    // The flags are read first so that the last step can restore them exactly; the non-blocking
    // mode in between lets poll bound the connect.
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    // A socket turns writable when its connect ends, whether made or refused, so SO_ERROR decides:
    // only 0 counts as connected.
    if (!connected && errno == EINPROGRESS && waitFor(socket, POLLOUT, limit)) {
        int error = 0;
        socklen_t size = sizeof error;
        connected = getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    // The restoring call stands first in the condition because a failed connect must get its old
    // mode back too.
    return fcntl(socket, F_SETFL, flags) == 0 && connected;
}

bool setNoDelay(socket_t socket) {
    int on = 1;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool setReceiveLimit(socket_t socket, std::chrono::milliseconds limit) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(limit.count() / 1000);
    // The rest below a second goes in as microseconds: 2500 ms gives 2 s and 500000 us. A value of
    // zero in both fields means no limit to the system.
    value.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

bool sendAll(socket_t socket, const void* data, std::size_t size) {
    auto bytes = static_cast<const char*>(data);
    while (size > 0) {
        // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which ends the
        // process by default.
        ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::ptrdiff_t receiveSome(socket_t socket, void* buffer, std::size_t size) {
    ssize_t received;
    do {
        received = recv(socket, buffer, size, 0);
    } while (received < 0 && errno == EINTR);
    return received;
}

std::ptrdiff_t receiveWithin(socket_t socket, void* buffer, std::size_t size,
                             std::chrono::milliseconds limit) {
    for (bool waited = false;;) {
        // MSG_DONTWAIT keeps a blocking socket from waiting here, so poll alone sets the waiting
        // time. After one wait that found the socket ready, a second empty receive gives up.
        ssize_t received = recv(socket, buffer, size, MSG_DONTWAIT);
        if (received >= 0) return received;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (waited || limit.count() <= 0 || !waitFor(socket, POLLIN, limit)) return -1;
        waited = true;
    }
}

void shutdownBoth(socket_t socket) { shutdown(socket, SHUT_RDWR); }

void closeHandle(socket_t socket) { close(socket); }

}  // namespace net
