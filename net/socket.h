// The one socket layer: every TCP operation of the link, the simulated server,
// the tests and the benchmarks. Only socket_<platform>.cpp knows the platform;
// nothing above this header does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace net {

// A descriptor or a Windows socket handle; both fit, and neither is ever -1.
using socket_t = std::intptr_t;
inline constexpr socket_t kNoSocket = -1;

// Start and end one use of the socket layer. The link counts its uses, as its
// interface reports a failed start; every socket this layer opens also holds
// a use of its own until closeSocket, so that nobody else needs to start it.
bool startup();
void cleanup();

// The outcome of a receive or a send: bytes moved (> 0), the peer closed
// (kClosed), nothing within the limit or at once (kWouldBlock), or a failure.
inline constexpr std::ptrdiff_t kClosed = 0;
inline constexpr std::ptrdiff_t kWouldBlock = -1;
inline constexpr std::ptrdiff_t kFailed = -2;

// The IPv4 address, in network byte order, of a dotted address (at once) or
// of a host name (through the resolver, which may take long).
bool parseDottedIPv4(const char* host, std::uint32_t& address);
bool lookupIPv4ByName(const char* host, std::uint32_t& address);
using HostLookup = bool (*)(const char* host, std::uint32_t& address);

// --- clients ---

// A blocking stream socket, not inherited by child processes; kNoSocket on failure.
socket_t openStream();
// Connects within limit; false on refusal, failure or time-out, and then
// lastFailure() says which.
bool connectWithin(socket_t socket, std::uint32_t address, std::uint16_t port, std::chrono::milliseconds limit);
// A blocking socket connected to 127.0.0.1:port with TCP_NODELAY set, or kNoSocket.
socket_t connectLoopback(std::uint16_t port);
bool setNoDelay(socket_t socket);
// Every blocking receive on the socket gives kWouldBlock after waiting this long.
bool setReceiveLimit(socket_t socket, std::chrono::milliseconds limit);
// Every blocking send gives up after waiting this long, and the system holds
// at most about bytes that the peer has not taken yet.
bool setSendLimits(socket_t socket, std::chrono::milliseconds limit, int bytes);

// What the last failed socket call on this thread met, in a few lower-case
// words ("connection refused", "timed out"), the same on every platform for
// the common causes.
std::string lastFailure();

// --- servers ---

// Raises the number of sockets the process may hold as far as it may go;
// returns the number then in force.
std::size_t raiseDescriptorLimit();

// The IPv4 addresses, dotted, of this machine's interfaces that are up
// (loopback among them), each once: where a listener on 0.0.0.0 is reached.
std::vector<std::string> interfaceAddresses();

// A non-blocking listener on address:port (a dotted IPv4 address; port 0: any
// free port); throws std::runtime_error naming the address and the reason.
socket_t listenOn(std::uint16_t port, const std::string& address = "127.0.0.1");
std::uint16_t localPort(socket_t socket);

enum class Mode { Blocking, NonBlocking };
struct Accepted {
    socket_t socket = kNoSocket;  // with TCP_NODELAY, in the mode asked for
    std::string peer;             // "address:port"
    bool failed = false;          // none accepted although one may wait (out of descriptors, memory)
};
// The next waiting client; socket is kNoSocket when none waits or it failed.
Accepted acceptClient(socket_t listener, Mode mode);

// --- moving bytes ---

// Sends every byte on a blocking socket; false on failure (a closed peer
// raises no signal).
bool sendAll(socket_t socket, const void* data, std::size_t size);
// Sends what the socket takes now.
std::ptrdiff_t sendSome(socket_t socket, const void* data, std::size_t size);

// Receives what is there, blocking a blocking socket up to its receive limit.
std::ptrdiff_t receiveSome(socket_t socket, void* buffer, std::size_t size);
// Takes bytes already there at once and otherwise waits at most limit.
std::ptrdiff_t receiveWithin(socket_t socket, void* buffer, std::size_t size, std::chrono::milliseconds limit);
// Receives exactly size bytes on a blocking socket; false when the peer
// closed, the receive limit passed or a receive failed.
bool receiveExactly(socket_t socket, void* buffer, std::size_t size);

// True once the socket has bytes, the end of the stream or an error to
// report, within limit.
bool waitReadable(socket_t socket, std::chrono::milliseconds limit);

// --- ending ---

// No more sends; the peer sees the end of the stream once all has arrived.
void endSending(socket_t socket);
// Ends both directions, waking a thread blocked in a receive on the socket.
void shutdownBoth(socket_t socket);
void closeSocket(socket_t socket);
// An abortive close: the peer sees a reset instead of the end of the stream.
void resetSocket(socket_t socket);

// Waits on many sockets at once. Each socket is added once with a key of
// the caller's choosing and what it waits for; a wait reports only the
// sockets that are ready.
class Poller {
public:
    enum class Interest { Nothing, Read, Write };  // not "None", which X11 defines as a macro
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
    struct State;
    std::unique_ptr<State> state_;
};

// Wakes a Poller's wait: wake() may be called from a signal handler or from
// any thread; readEnd() is what the Poller watches.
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
    socket_t readEnd_ = kNoSocket;
    socket_t writeEnd_ = kNoSocket;
};

}  // namespace net
