/*
 * Carries out the socket operations, the wait and the wake-up with Linux calls, epoll among them.
 * Set-up that fails throws with the text of errno, while calls on running connections report
 * through their return values. The listener, accepted sockets and both pipe ends are non-blocking,
 * which leaves the epoll wait as the place to block. Sockets handed out belong to the caller; the
 * poller and the wake-up close only their own descriptors.
 */
#include "sim/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

// Reads errno, so nothing that may change it should run between the failed call and this one.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

}  // namespace

std::size_t raiseDescriptorLimit() {
    rlimit limit{};
    // When the limit cannot be read, 1024 is assumed.
    if (getrlimit(RLIMIT_NOFILE, &limit) < 0) return 1024;
    // An unlimited hard limit is still capped by the kernel: then ask for less.
    for (const rlim_t wanted : {limit.rlim_max, rlim_t{65536}}) {
        // Skips a value that raises nothing or exceeds the hard limit. With a soft limit of 1024
        // and a hard one of 4096, 4096 is asked for and 65536 would be skipped.
        if (wanted <= limit.rlim_cur || wanted > limit.rlim_max) continue;
        const rlimit raised{wanted, limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
            break;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

socket_t listenLoopback(std::uint16_t port, const std::string& host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) throw std::runtime_error("not an IPv4 address: " + host);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    const int yes = 1;
    // Lets a restarted server bind its port while connections of the previous run still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        // close() may change errno, from which fail() builds its message, so bind's error is
        // carried across it.
        const int error = errno;
        close(fd);
        errno = error;
        fail("cannot listen on " + host + ":" + std::to_string(port));
    }
    if (listen(fd, SOMAXCONN) < 0) {
        close(fd);
        fail("listen");
    }
    // A waiting client may be gone again before accept runs; a blocking accept would then hold up
    // the whole thread.
    setNonBlocking(fd);
    return fd;
}

std::uint16_t localPort(socket_t socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // After binding to port 0 this is how the port the kernel chose becomes known.
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

Accepted acceptClient(socket_t listener) {
    Accepted accepted;
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // With these errors a client may still be queued, so the caller must not take it for an
        // empty queue. Other errors, such as EAGAIN, look like nobody waiting.
        accepted.failed = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        return accepted;
    }
    const int yes = 1;
    // Without this a small reply could be held back until earlier data is acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    accepted.socket = fd;
    accepted.peer = std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
    return accepted;
}

void closeSocket(socket_t socket) {
    if (socket != kNoSocket) close(socket);
}

void endSending(socket_t socket) { shutdown(socket, SHUT_WR); }

long receiveSome(socket_t socket, std::uint8_t* buffer, std::size_t size) {
    const ssize_t got = recv(socket, buffer, size, 0);
    if (got > 0) return got;
    if (got == 0) return kClosed;
    // An interrupted call counts as one that would block, so the caller simply tries again later.
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? kWouldBlock : kFailed;
}

long sendSome(socket_t socket, const std::uint8_t* data, std::size_t size) {
    // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE; this way it
    // returns kFailed.
    const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? kWouldBlock : kFailed;
}

Poller::Poller() : handle_(epoll_create1(EPOLL_CLOEXEC)) {
    if (handle_ < 0) fail("epoll");
}

Poller::~Poller() { close(handle_); }

namespace {

epoll_event eventFor(std::uint64_t key, Poller::Interest interest) {
    epoll_event event{};
    // Even with no interest set, epoll reports errors and hang-ups, so such a socket can still end
    // a wait.
    event.events = interest == Poller::Interest::Read    ? std::uint32_t{EPOLLIN}
                   : interest == Poller::Interest::Write ? std::uint32_t{EPOLLOUT}
                                                         : 0;
    event.data.u64 = key;
    return event;
}

}  // namespace

bool Poller::add(socket_t socket, std::uint64_t key, Interest interest) {
    epoll_event event = eventFor(key, interest);
    return epoll_ctl(handle_, EPOLL_CTL_ADD, socket, &event) == 0;
}

void Poller::change(socket_t socket, std::uint64_t key, Interest interest) {
    epoll_event event = eventFor(key, interest);
    epoll_ctl(handle_, EPOLL_CTL_MOD, socket, &event);
}

void Poller::remove(socket_t socket) { epoll_ctl(handle_, EPOLL_CTL_DEL, socket, nullptr); }

void Poller::wait(std::vector<Event>& ready, std::size_t maxEvents, int timeoutMs) {
    // Kept between calls so that a wait need not allocate its buffer anew.
    thread_local std::vector<epoll_event> events;
    events.resize(maxEvents);
    const int count = epoll_wait(handle_, events.data(), static_cast<int>(events.size()), timeoutMs);
    ready.clear();
    // A wait cut short by a signal returns -1; the loop then does nothing and ready stays empty,
    // as after a timeout.
    for (int i = 0; i < count; ++i) {
        const std::uint32_t what = events[i].events;
        ready.push_back({events[i].data.u64, (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0,
                         (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0});
    }
}

Wakeup::Wakeup() {
    int ends[2];
    // A full pipe must not block wake() inside a signal handler, and an empty one must end the
    // loop in drain().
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
    // The write fails when the pipe is full, but then the bytes already in it keep the read end
    // readable.
    [[maybe_unused]] const ssize_t ignored = write(writeEnd_, &byte, 1);
    errno = savedErrno;
}

void Wakeup::drain() noexcept {
    char bytes[64];
    // Bytes left behind would make every later wait on the read end return at once.
    while (read(readEnd_, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace net
