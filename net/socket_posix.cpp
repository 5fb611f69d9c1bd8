// The socket layer on POSIX (Linux: epoll for the Poller, a pipe for Wakeup).
#include "net/socket.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <algorithm>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace net {

namespace {

// Gives TCP over IPv4 on Linux in two styles: blocking calls bounded by time limits, and single
// non-blocking attempts driven by epoll readiness. Outcomes travel as return values, with errno
// left behind for lastFailure(), while a listener, Poller or Wakeup that cannot be made throws.
// The moving calls share one convention: a positive count, 0 for the peer's end of stream, or
// kWouldBlock and kFailed. A Poller hands back the caller's key with each ready socket, and a
// Wakeup's read end lets another thread or a signal handler end such a wait.
int fd(socket_t socket) { return static_cast<int>(socket); }

// The message is built from errno, so cleanup between the failing call and this one must put errno
// back, as listenOn does.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// The flags are read first so that only O_NONBLOCK changes and the descriptor's other status flags
// survive.
bool setNonBlocking(int descriptor, bool on) {
    const int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && fcntl(descriptor, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

// poll takes a negative time as endless, so a negative limit is raised to 0, which only looks.
// True also covers an error or a hang-up, which poll reports unasked; the caller's next call on
// the socket tells which it was.
bool waitFor(socket_t socket, short events, std::chrono::milliseconds limit) {
    pollfd entry{fd(socket), events, 0};
    int result;
    do {
        result = poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(limit.count(), 0)));
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

// Reads errno, so it must directly follow the send or recv. An expired SO_RCVTIMEO or SO_SNDTIMEO
// shows as EAGAIN and thus becomes kWouldBlock, not kFailed. A 0 passes through unchanged.
std::ptrdiff_t outcome(ssize_t moved) {
    if (moved >= 0) return moved;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kFailed;
}

// The address is expected in network byte order but the port in host order, which is why
// connectLoopback applies htonl to its constant.
sockaddr_in ipv4(std::uint32_t address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    return peer;
}

}  // namespace

// POSIX sockets need no process-wide setup, so this succeeds at once and cleanup has nothing to
// undo.
bool startup() { return true; }
void cleanup() {}

// inet_aton also takes short forms: "127.1" gives 127.0.0.1. The address comes out in network byte
// order and is left untouched on failure.
bool parseDottedIPv4(const char* host, std::uint32_t& address) {
    in_addr dotted{};
    if (inet_aton(host, &dotted) == 0) return false;
    address = dotted.s_addr;
    return true;
}

// Blocks while the resolver works. The AF_INET hint makes the cast of the result to sockaddr_in
// valid, and only the first address found is used.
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

// Setting SOCK_CLOEXEC at creation leaves no moment in which another thread's fork and exec could
// inherit the socket.
socket_t openStream() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

// Starts the connect in non-blocking mode, waits for its end with poll, then returns the socket to
// blocking mode. The socket stays the caller's to close on failure too, and errno then holds the
// reason.
bool connectWithin(socket_t socket, std::uint32_t address, std::uint16_t port, std::chrono::milliseconds limit) {
    const sockaddr_in peer = ipv4(address, port);
    if (!setNonBlocking(fd(socket), true)) return false;
    bool connected = ::connect(fd(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    if (!connected && errno == EINPROGRESS) {
        // Stays in place when waitFor runs out, so a timeout is reported like any other connect
        // error.
        int error = ETIMEDOUT;
        if (waitFor(socket, POLLOUT, limit)) {
            // Writability only says that the attempt has ended. SO_ERROR says how: 0 for a made
            // connection, or for example ECONNREFUSED.
            socklen_t size = sizeof error;
            if (getsockopt(fd(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            connected = error == 0;
        }
        // SO_ERROR delivers its code in a variable, so it has to be copied to errno by hand.
        errno = error;
    }
    const int reason = errno;  // for lastFailure(), past the mode change
    const bool restored = setNonBlocking(fd(socket), false);
    errno = reason;
    return restored && connected;
}

// Must be called before anything else changes errno. "Connection refused" becomes "connection
// refused", which fits into the middle of a sentence.
std::string lastFailure() {
    std::string text = std::strerror(errno);
    if (errno == ETIMEDOUT) text = "timed out";
    // tolower is undefined for negative values, and a plain char may be negative, hence the detour
    // through unsigned char.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// A connection that cannot take TCP_NODELAY is closed as well, so the caller gets either a ready
// socket or kNoSocket with nothing left to close.
socket_t connectLoopback(std::uint16_t port) {
    const socket_t socket = openStream();
    if (socket == kNoSocket) return kNoSocket;
    const sockaddr_in peer = ipv4(htonl(INADDR_LOOPBACK), port);
    if (::connect(fd(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) < 0 || !setNoDelay(socket)) {
        closeSocket(socket);
        return kNoSocket;
    }
    return socket;
}

// Turns off Nagle's algorithm, which would hold small writes back until earlier data is
// acknowledged.
bool setNoDelay(socket_t socket) {
    int on = 1;
    return setsockopt(fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

namespace {

// Splits the limit into whole seconds and the rest in microseconds: 1500 ms gives 1 s and 500000
// µs.
timeval timeValue(std::chrono::milliseconds limit) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(limit.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
    return value;
}

}  // namespace

// Once the limit runs out, recv fails with EAGAIN; receiveSome then returns kWouldBlock and
// receiveExactly false. A limit of 0 means no limit to the kernel.
bool setReceiveLimit(socket_t socket, std::chrono::milliseconds limit) {
    const timeval value = timeValue(limit);
    return setsockopt(fd(socket), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

// The time limit is what ends a sendAll on a blocking socket whose peer stops reading. Linux
// doubles the buffer size it is given. If the second option fails, the first stays in force.
bool setSendLimits(socket_t socket, std::chrono::milliseconds limit, int bytes) {
    const timeval value = timeValue(limit);
    return setsockopt(fd(socket), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0 &&
           setsockopt(fd(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

// Raises the soft limit as far as the hard one allows and returns the limit then in force; 1024 is
// the answer if it cannot be read.
std::size_t raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) < 0) return 1024;
    // An unlimited hard limit is still capped by the kernel: then ask for less.
    for (const rlim_t wanted : {limit.rlim_max, rlim_t{65536}}) {
        // Skips values that would lower the soft limit or pass the hard one. With soft 1024 and
        // hard 4096, 4096 is tried and 65536 is skipped; with an unlimited hard limit, 65536 is
        // tried once the kernel refuses the first.
        if (wanted <= limit.rlim_cur || wanted > limit.rlim_max) continue;
        const rlimit raised{wanted, limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
            break;
        }
    }
    // RLIM_INFINITY is a marker, not a usable count, so 1048576 stands in for it.
    return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

// Returns an empty list when the system cannot be asked. Loopback addresses are included.
std::vector<std::string> interfaceAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) < 0) return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN];
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

// Returns a non-blocking listener, so acceptClient on it returns at once when nobody is waiting.
// Every failure on the way to listening throws.
socket_t listenOn(std::uint16_t port, const std::string& address) {
    const std::string where = "cannot listen on " + address + ":" + std::to_string(port);
    in_addr host{};
    // Malformed text sets no errno, so fail() would append an unrelated reason here.
    if (inet_pton(AF_INET, address.c_str(), &host) != 1) throw std::runtime_error(where + ": not an IPv4 address");
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) fail("socket");
    const int yes = 1;
    // Lets a restarted server bind its port while old connections still linger in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in local = ipv4(host.s_addr, port);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0 ||
        listen(listener, SOMAXCONN) < 0 || !setNonBlocking(listener, true)) {
        // close may overwrite errno, which fail() is about to read.
        const int error = errno;
        close(listener);
        errno = error;
        fail(where);
    }
    return listener;
}

// Tells which port the kernel picked after listenOn with port 0. The zeroed address makes the
// answer 0 if getsockname fails.
std::uint16_t localPort(socket_t socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

Accepted acceptClient(socket_t listener, Mode mode) {
    Accepted accepted;
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // On Linux an accepted socket does not take over the listener's non-blocking mode, so the
    // wanted mode is asked for here.
    const int flags = SOCK_CLOEXEC | (mode == Mode::NonBlocking ? SOCK_NONBLOCK : 0);
    const int client = accept4(fd(listener), reinterpret_cast<sockaddr*>(&address), &size, flags);
    if (client < 0) {
        // Only a shortage of descriptors or memory counts as failed. An empty queue or a client
        // that gave up leaves it unset, with no socket.
        accepted.failed = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        return accepted;
    }
    setNoDelay(client);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    accepted.socket = client;
    accepted.peer = std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
    return accepted;
}

// Repeats partial sends until everything is handed to the kernel. After false, part of the data
// may already be on its way, so the stream cannot simply be resumed.
bool sendAll(socket_t socket, const void* data, std::size_t size) {
    auto bytes = static_cast<const char*>(data);
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t sent = send(fd(socket), bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Makes one attempt, which may take fewer bytes than offered; the caller keeps the rest.
std::ptrdiff_t sendSome(socket_t socket, const void* data, std::size_t size) {
    return outcome(send(fd(socket), data, size, MSG_NOSIGNAL));
}

std::ptrdiff_t receiveSome(socket_t socket, void* buffer, std::size_t size) {
    ssize_t received;
    do {
        received = recv(fd(socket), buffer, size, 0);
    } while (received < 0 && errno == EINTR);
    return outcome(received);
}

// Reads first and waits only if nothing is there; MSG_DONTWAIT keeps recv from blocking even on a
// blocking socket.
std::ptrdiff_t receiveWithin(socket_t socket, void* buffer, std::size_t size, std::chrono::milliseconds limit) {
    for (bool waited = false;;) {
        const ssize_t received = recv(fd(socket), buffer, size, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) continue;
        if (received >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return outcome(received);
        // Waits at most once: if the socket was reported ready but the second recv still finds
        // nothing, the result is kWouldBlock. A limit of 0 means a single look.
        if (waited || limit.count() <= 0 || !waitFor(socket, POLLIN, limit)) return kWouldBlock;
        waited = true;
    }
}

// False covers the peer's end, an expired limit and an error alike, and the number of bytes
// already taken is lost. The loop condition also keeps a zero-size recv from being mistaken for
// the end.
bool receiveExactly(socket_t socket, void* buffer, std::size_t size) {
    auto bytes = static_cast<std::uint8_t*>(buffer);
    for (std::size_t have = 0; have < size;) {
        const std::ptrdiff_t got = receiveSome(socket, bytes + have, size - have);
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

bool waitReadable(socket_t socket, std::chrono::milliseconds limit) { return waitFor(socket, POLLIN, limit); }

// The peer sees the end of the stream, while its own data can still be received.
void endSending(socket_t socket) { shutdown(fd(socket), SHUT_WR); }

// Wakes a thread blocked in recv on this socket. The descriptor stays open, so closeSocket is
// still due.
void shutdownBoth(socket_t socket) { shutdown(fd(socket), SHUT_RDWR); }

void closeSocket(socket_t socket) {
    if (socket != kNoSocket) close(fd(socket));
}

void resetSocket(socket_t socket) {
    if (socket == kNoSocket) return;
    // Lingering for zero seconds makes close drop unsent data and send a reset instead of the
    // normal ending.
    const linger abortive{1, 0};
    setsockopt(fd(socket), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    closeSocket(socket);
}

struct Poller::State {
    int epoll = -1;
    // Scratch space for wait, kept between calls so that its memory is reused.
    std::vector<epoll_event> events;
};

namespace {

// Without EPOLLET the watch is level-triggered: a socket is reported again while data remains.
// Interest::Nothing gives an empty mask, yet epoll still reports errors and hang-ups.
epoll_event eventFor(std::uint64_t key, Poller::Interest interest) {
    epoll_event event{};
    event.events = interest == Poller::Interest::Read    ? std::uint32_t{EPOLLIN}
                   : interest == Poller::Interest::Write ? std::uint32_t{EPOLLOUT}
                                                         : 0;
    event.data.u64 = key;
    return event;
}

}  // namespace

Poller::Poller() : state_(std::make_unique<State>()) {
    state_->epoll = epoll_create1(EPOLL_CLOEXEC);
    if (state_->epoll < 0) fail("epoll");
}

Poller::~Poller() { close(state_->epoll); }

bool Poller::add(socket_t socket, std::uint64_t key, Interest interest) {
    epoll_event event = eventFor(key, interest);
    return epoll_ctl(state_->epoll, EPOLL_CTL_ADD, fd(socket), &event) == 0;
}

// EPOLL_CTL_MOD replaces the key along with the interest, so the key has to be passed again even
// if it stays the same.
void Poller::change(socket_t socket, std::uint64_t key, Interest interest) {
    epoll_event event = eventFor(key, interest);
    epoll_ctl(state_->epoll, EPOLL_CTL_MOD, fd(socket), &event);
}

// Belongs before closeSocket, since a closed descriptor's number may already name another socket.
void Poller::remove(socket_t socket) { epoll_ctl(state_->epoll, EPOLL_CTL_DEL, fd(socket), nullptr); }

// maxEvents must be above 0, or epoll_wait refuses the call. A negative timeout waits without end;
// a signal or failure gives a count of -1 and so an empty list.
void Poller::wait(std::vector<Event>& ready, std::size_t maxEvents, int timeoutMs) {
    std::vector<epoll_event>& events = state_->events;
    events.resize(maxEvents);
    const int count = epoll_wait(state_->epoll, events.data(), static_cast<int>(events.size()), timeoutMs);
    ready.clear();
    for (int i = 0; i < count; ++i) {
        const std::uint32_t what = events[i].events;
        // An error or hang-up sets both flags, so whichever direction the owner serves, it tries
        // the socket and meets the error there.
        ready.push_back({events[i].data.u64, (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0,
                         (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0});
    }
}

Wakeup::Wakeup() {
    int ends[2];
    // Both ends must be non-blocking: wake must not hang on a full pipe, and drain relies on read
    // failing once the pipe is empty.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) < 0) fail("pipe");
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
}

Wakeup::~Wakeup() {
    close(fd(readEnd_));
    close(fd(writeEnd_));
}

void Wakeup::wake() noexcept {
    const int savedErrno = errno;  // a signal handler must leave errno as it found it
    const char byte = 1;
    // A full pipe refuses the byte, which loses nothing: the bytes already in it keep the read end
    // readable.
    [[maybe_unused]] const ssize_t ignored = write(fd(writeEnd_), &byte, 1);
    errno = savedErrno;
}

// Merges any number of wakes into one: after 150 of them the reads take 64, 64 and 22 bytes, and
// the next finds nothing.
void Wakeup::drain() noexcept {
    char bytes[64];
    while (read(fd(readEnd_), bytes, sizeof bytes) > 0) {}
}

}  // namespace net
