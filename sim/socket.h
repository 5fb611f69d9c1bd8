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

// Listens on 127.0.0.1:port (0: any free port); throws std::runtime_error.
socket_t listenLoopback(std::uint16_t port);
std::uint16_t localPort(socket_t socket);
// A waiting client, non-blocking and with TCP_NODELAY, or kNoSocket.
socket_t acceptClient(socket_t listener, std::string& peer);
void closeSocket(socket_t socket);
// No more sends; the peer sees the end of the stream once all has arrived.
void endSending(socket_t socket);

// Bytes moved (> 0), kClosed when the peer closed, kWouldBlock, or kFailed.
constexpr long kClosed = 0;
constexpr long kWouldBlock = -1;
constexpr long kFailed = -2;
long receiveSome(socket_t socket, std::uint8_t* buffer, std::size_t size);
long sendSome(socket_t socket, const std::uint8_t* data, std::size_t size);

struct Watch {
    socket_t socket = kNoSocket;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false;  // also set on errors and hang-ups: the next receive tells
    bool writable = false;
};

// Waits until a watched socket is ready or timeoutMs passed (-1: no limit).
void waitForSockets(std::vector<Watch>& watches, int timeoutMs);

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
