#include "sim/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

}  // namespace

socket_t listenLoopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        const int error = errno;
        close(fd);
        errno = error;
        fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    if (listen(fd, 64) < 0) {
        close(fd);
        fail("listen");
    }
    setNonBlocking(fd);
    return fd;
}

std::uint16_t localPort(socket_t socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

socket_t acceptClient(socket_t listener, std::string& peer) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return kNoSocket;
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    peer = std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
    return fd;
}

void closeSocket(socket_t socket) {
    if (socket != kNoSocket) close(socket);
}

void endSending(socket_t socket) { shutdown(socket, SHUT_WR); }

long receiveSome(socket_t socket, std::uint8_t* buffer, std::size_t size) {
    const ssize_t got = recv(socket, buffer, size, 0);
    if (got > 0) return got;
    if (got == 0) return kClosed;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? kWouldBlock : kFailed;
}

long sendSome(socket_t socket, const std::uint8_t* data, std::size_t size) {
    const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? kWouldBlock : kFailed;
}

void waitForSockets(std::vector<Watch>& watches, int timeoutMs) {
    thread_local std::vector<pollfd> fds;
    fds.resize(watches.size());
    for (std::size_t i = 0; i < watches.size(); ++i) {
        fds[i] = {watches[i].socket,
                  static_cast<short>((watches[i].wantRead ? POLLIN : 0) | (watches[i].wantWrite ? POLLOUT : 0)), 0};
    }
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const short events = ready > 0 ? fds[i].revents : 0;
        watches[i].readable = events & (POLLIN | POLLERR | POLLHUP | POLLNVAL);
        watches[i].writable = events & (POLLOUT | POLLERR | POLLHUP);
    }
}

Wakeup::Wakeup() {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) < 0) fail("pipe");
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
}

Wakeup::~Wakeup() {
    close(readEnd_);
    close(writeEnd_);
}

void Wakeup::wake() noexcept {
    const int savedErrno = errno;  // a signal handler must leave errno as it found it
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(writeEnd_, &byte, 1);
    errno = savedErrno;
}

void Wakeup::drain() noexcept {
    char bytes[64];
    while (read(readEnd_, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace net
