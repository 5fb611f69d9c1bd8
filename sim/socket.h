// The few socket operations the server needs: a loopback listener,
// non-blocking clients, one wait over many sockets, and a wake-up that a
// signal handler may use. Only socket_posix.cpp knows the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace net {

using socket_t = int;
constexpr socket_t kNoSocket = -1;

// Raises the process's limit on open descriptors as far as it may go;
// returns the limit then in force.
std::size_t raiseDescriptorLimit();

// Listens on address:port (an IPv4 address; port 0: any free port); throws
// std::runtime_error.
socket_t listenLoopback(std::uint16_t port, const std::string& address = "127.0.0.1");
std::uint16_t localPort(socket_t socket);

struct Accepted {
    socket_t socket = kNoSocket;  // non-blocking, with TCP_NODELAY
    std::string peer;
    bool failed = false;  // none accepted although one may wait (out of descriptors, memory)
};
// The next waiting client; socket is kNoSocket when none waits or it failed.
Accepted acceptClient(socket_t listener);
void closeSocket(socket_t socket);
// No more sends; the peer sees the end of the stream once all has arrived.
void endSending(socket_t socket);

// Bytes moved (> 0), kClosed when the peer closed, kWouldBlock, or kFailed.
constexpr long kClosed = 0;
constexpr long kWouldBlock = -1;
constexpr long kFailed = -2;
long receiveSome(socket_t socket, std::uint8_t* buffer, std::size_t size);
long sendSome(socket_t socket, const std::uint8_t* data, std::size_t size);

// Waits on many sockets at once. Each socket is added once with a key of
// the caller's choosing and what it waits for; a wait reports only the
// sockets that are ready, so its cost does not grow with the sockets watched.
class Poller {
public:
    enum class Interest { None, Read, Write };
    struct Event {
        std::uint64_t key = 0;
        bool readable = false;  // also set on errors and hang-ups: the next receive tells
        bool writable = false;
    };

    Poller();  // throws std::runtime_error
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // False when the socket cannot be watched (out of memory or of the system's limit).
    bool add(socket_t socket, std::uint64_t key, Interest interest);
    void change(socket_t socket, std::uint64_t key, Interest interest);
    void remove(socket_t socket);
    // Waits until a socket is ready or timeoutMs passed; replaces ready with
    // at most maxEvents sockets that are ready.
    void wait(std::vector<Event>& ready, std::size_t maxEvents, int timeoutMs);

private:
    int handle_ = -1;
};

// A self-pipe: wake() may be called from a signal handler.
class Wakeup {
public:
    Wakeup();  // throws std::runtime_error
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    void wake() noexcept;
    void drain() noexcept;
    socket_t readEnd() const { return readEnd_; }

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

}  // namespace net
