// The socket layer on Windows Sockets. Every socket holds one use of Winsock
// (WSAStartup) until it is closed. Waits use select: WSAPoll misses a refused
// connect on older Windows. No socket is inherited by child processes.
#define FD_SETSIZE 4096  // the Poller's capacity: fd_set is an array on Windows
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "net/socket.h"

namespace net {

namespace {

// Gives TCP over IPv4 on Winsock, with blocking calls bounded by time limits and non-blocking
// attempts driven by select. Creating or accepting a socket takes a use of Winsock that
// closeSocket gives back, so sockets must be closed through this layer exactly once. Outcomes are
// return values with the reason left in WSAGetLastError() for lastFailure(), while a listener,
// Poller or Wakeup that cannot be made throws. The Poller rebuilds its select sets from a map on
// each wait, and a Wakeup is a loopback connection whose read end can be watched like other
// sockets.
SOCKET handle(socket_t socket) { return static_cast<SOCKET>(socket); }

// The message takes its number from WSAGetLastError(), so cleanup before this call must put the
// error back, as listenOn does.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": Windows Sockets error " + std::to_string(WSAGetLastError()));
}

bool setNonBlocking(socket_t socket, bool on) {
    u_long value = on ? 1 : 0;
    return ioctlsocket(handle(socket), FIONBIO, &value) == 0;
}

// A new socket of the layer: one use of Winsock, not inheritable.
socket_t adopt(SOCKET socket) {
    // The use of Winsock was already taken by the caller, newStream or acceptClient; the failing
    // side gives it back, so nothing is undone here.
    if (socket == INVALID_SOCKET) return kNoSocket;
    // newStream already asks for a handle that is not inherited, but one from accept comes without
    // that request.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return static_cast<socket_t>(socket);
}

// Takes the use of Winsock before creating the socket and returns it only if creation fails. On
// success it stays with the socket until closeSocket.
SOCKET newStream() {
    if (!startup()) return INVALID_SOCKET;
    const SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) cleanup();
    return socket;
}

// A negative limit becomes 0, which makes select only look. 2500 ms gives 2 s and 500000 µs.
timeval timeFor(std::chrono::milliseconds limit) {
    const long long ms = std::max<long long>(limit.count(), 0);
    timeval value{};
    value.tv_sec = static_cast<long>(ms / 1000);
    value.tv_usec = static_cast<long>(ms % 1000 * 1000);
    return value;
}

enum class Wait { Read, Write };

// True once the socket is ready for the wait, or has an error to report.
bool waitFor(socket_t socket, Wait wait, std::chrono::milliseconds limit) {
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(handle(socket), &ready);
    FD_SET(handle(socket), &failed);
    timeval time = timeFor(limit);
    // Windows ignores the first argument. An expired limit returns 0 and a failure a negative
    // number, and both come out as false.
    return select(0, wait == Wait::Read ? &ready : nullptr, wait == Wait::Write ? &ready : nullptr, &failed, &time) > 0;
}

// Must directly follow the send or recv whose error it reads. Windows reports an expired socket
// time limit as WSAETIMEDOUT, which therefore counts as kWouldBlock, not kFailed.
std::ptrdiff_t outcome(int moved) {
    if (moved != SOCKET_ERROR) return moved;
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAETIMEDOUT || error == WSAEINTR ? kWouldBlock : kFailed;
}

// Takes the address in network byte order but the port in host order.
sockaddr_in ipv4(std::uint32_t address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    return peer;
}

// Winsock takes lengths as int, so one call is offered at most 1073741824 bytes. A 3 GiB sendAll
// goes out in at least three rounds of its loop.
int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1 << 30)); }

}  // namespace

// Winsock counts its uses: each successful call needs one cleanup() to match, and a failed one
// needs none.
bool startup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void cleanup() { WSACleanup(); }

// inet_pton wants all four decimal parts, so "127.1" is refused here. The address is in network
// byte order and is written only on success.
bool parseDottedIPv4(const char* host, std::uint32_t& address) {
    in_addr dotted{};
    if (inet_pton(AF_INET, host, &dotted) != 1) return false;
    address = dotted.s_addr;
    return true;
}

bool lookupIPv4ByName(const char* host, std::uint32_t& address) {
    // The lookup may run while no socket is open, so it holds its own use of Winsock for as long
    // as it lasts.
    if (!startup()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const bool ok = getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr;
    if (ok) address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    // The list must be freed before cleanup() gives back what may be the last use of Winsock.
    if (found != nullptr) freeaddrinfo(found);
    cleanup();
    return ok;
}

socket_t openStream() { return adopt(newStream()); }

// Connects in non-blocking mode, waits with select and returns the socket to blocking mode. The
// caller still owns the socket after a failure, and the last error then holds the reason.
bool connectWithin(socket_t socket, std::uint32_t address, std::uint16_t port, std::chrono::milliseconds limit) {
    const sockaddr_in peer = ipv4(address, port);
    if (!setNonBlocking(socket, true)) return false;
    bool connected = ::connect(handle(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    // Winsock reports a connect under way as WSAEWOULDBLOCK; any other error is final and is
    // reported as it is.
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
        // A refused connect shows in the exception set, a made one in the write set.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(handle(socket), &writable);
        FD_SET(handle(socket), &failed);
        timeval time = timeFor(limit);
        // Remains the reason if select runs out of time.
        int error = WSAETIMEDOUT;
        if (select(0, nullptr, &writable, &failed, &time) > 0) {
            int size = sizeof error;
            // SO_ERROR holds the result of the finished attempt, for example WSAECONNREFUSED; if
            // even that query fails, its own error is reported instead.
            if (getsockopt(handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
                error = WSAGetLastError();
            connected = error == 0 && FD_ISSET(handle(socket), &writable);
        }
        // The code came back in a variable, so it is made the last error for the steps below and
        // for lastFailure().
        WSASetLastError(error);
    }
    const int reason = WSAGetLastError();  // for lastFailure(), past the mode change
    const bool restored = setNonBlocking(socket, false);
    WSASetLastError(reason);
    return restored && connected;
}

// Must run before another Winsock call changes the last error. The texts are those the POSIX side
// gives on Linux, so messages read alike on both; an error not listed shows its number.
std::string lastFailure() {
    const int error = WSAGetLastError();
    switch (error) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAETIMEDOUT: return "timed out";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAENETUNREACH: return "network is unreachable";
    case WSAEHOSTUNREACH: return "no route to host";
    case WSAEADDRNOTAVAIL: return "cannot assign requested address";
    case WSAEMFILE: return "too many open files";
    case WSAENOBUFS: return "no buffer space available";
    default: return "Windows Sockets error " + std::to_string(error);
    }
}

// The caller gets a connected socket without send delay or kNoSocket; closeSocket in the failing
// branch also returns the use of Winsock.
socket_t connectLoopback(std::uint16_t port) {
    const socket_t socket = openStream();
    if (socket == kNoSocket) return kNoSocket;
    const sockaddr_in peer = ipv4(htonl(INADDR_LOOPBACK), port);
    if (::connect(handle(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 || !setNoDelay(socket)) {
        closeSocket(socket);
        return kNoSocket;
    }
    return socket;
}

// Turns off Nagle's algorithm, so small writes are not held back for an acknowledgement.
bool setNoDelay(socket_t socket) {
    const BOOL on = TRUE;
    return setsockopt(handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

namespace {

// Windows takes a time limit of a socket as milliseconds; 0 would mean none.
DWORD limitMs(std::chrono::milliseconds limit) { return static_cast<DWORD>(std::max<long long>(limit.count(), 1)); }

}  // namespace

// receiveSome reads this value back and waits by it. A limit of 0 or less becomes 1 ms, since 0
// would remove the limit.
bool setReceiveLimit(socket_t socket, std::chrono::milliseconds limit) {
    const DWORD ms = limitMs(limit);
    return setsockopt(handle(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

// The time limit ends a blocking send whose peer has stopped reading, which makes sendAll return
// false. If setting the buffer size fails, the time limit stays in force.
bool setSendLimits(socket_t socket, std::chrono::milliseconds limit, int bytes) {
    const DWORD ms = limitMs(limit);
    return setsockopt(handle(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0 &&
           setsockopt(handle(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
}

// Nothing is raised here: the number is how many sockets a Poller can watch, fixed by the define
// above the Winsock include.
std::size_t raiseDescriptorLimit() { return FD_SETSIZE; }

std::vector<std::string> interfaceAddresses() {
    std::vector<std::string> addresses;
    // The list's size is known only by asking; it may grow between two asks.
    std::vector<unsigned char> buffer(16 * 1024);
    // Leaves out lists that the loops below do not read, which keeps the answer small.
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // Starting with the overflow code lets the loop make its first attempt.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        // Passes the room available and receives the room needed. If 16384 bytes are too few and
        // 20000 are asked for, the buffer grows to 20000 and the next attempt uses it.
        ULONG size = static_cast<ULONG>(buffer.size());
        result = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                      &size);
        if (result == ERROR_BUFFER_OVERFLOW) buffer.resize(size);
    }
    // Also reached when three attempts were too small or when there is no adapter to report; the
    // list is then empty.
    if (result != NO_ERROR) return addresses;
    // The adapters form a linked list inside buffer, so the buffer must not be resized or freed
    // during the walk.
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            if (unicast->Address.lpSockaddr == nullptr || unicast->Address.lpSockaddr->sa_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN];
            const auto* address = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
            if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
            // An address found on two adapters is listed once, at its first place.
            if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
        }
    }
    return addresses;
}

// Returns a non-blocking listener, or throws with the address and port in the message.
socket_t listenOn(std::uint16_t port, const std::string& address) {
    const std::string where = "cannot listen on " + address + ":" + std::to_string(port);
    in_addr host{};
    // Malformed text sets no Winsock error, so this throws its own reason rather than going
    // through fail().
    if (inet_pton(AF_INET, address.c_str(), &host) != 1) throw std::runtime_error(where + ": not an IPv4 address");
    const socket_t listener = adopt(newStream());
    if (listener == kNoSocket) fail("socket");
    // Windows' SO_REUSEADDR would let a second server take the port; the
    // exclusive use is what POSIX's SO_REUSEADDR gives.
    const BOOL on = TRUE;
    setsockopt(handle(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    const sockaddr_in local = ipv4(host.s_addr, port);
    if (bind(handle(listener), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        listen(handle(listener), SOMAXCONN) != 0 || !setNonBlocking(listener, true)) {
        // closeSocket makes Winsock calls that may replace the error fail() is to report.
        const int error = WSAGetLastError();
        closeSocket(listener);
        WSASetLastError(error);
        fail(where);
    }
    return listener;
}

// Gives the port the system chose after listenOn with port 0, or 0 if the query fails, because the
// address starts zeroed.
std::uint16_t localPort(socket_t socket) {
    sockaddr_in address{};
    int size = sizeof address;
    getsockname(handle(socket), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

Accepted acceptClient(socket_t listener, Mode mode) {
    Accepted accepted;
    sockaddr_in address{};
    int size = sizeof address;
    // The accepted socket will give back a use of Winsock when closed, so one is taken for it in
    // advance and returned below if no client comes.
    if (!startup()) return accepted;
    const SOCKET client = accept(handle(listener), reinterpret_cast<sockaddr*>(&address), &size);
    if (client == INVALID_SOCKET) {
        // Read before cleanup(), which may change it.
        const int error = WSAGetLastError();
        // Only a shortage of sockets or buffers counts as failed; an empty queue leaves the result
        // without a socket and without the mark.
        accepted.failed = error == WSAEMFILE || error == WSAENOBUFS;
        cleanup();
        return accepted;
    }
    accepted.socket = adopt(client);
    // An accepted socket takes the listener's non-blocking mode.
    setNonBlocking(accepted.socket, mode == Mode::NonBlocking);
    setNoDelay(accepted.socket);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    accepted.peer = std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
    return accepted;
}

// Repeats until all bytes are handed over. After false, some of them may already be sent, so the
// stream cannot simply be resumed.
bool sendAll(socket_t socket, const void* data, std::size_t size) {
    auto bytes = static_cast<const char*>(data);
    while (size > 0) {
        const int sent = send(handle(socket), bytes, chunk(size), 0);
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Makes a single attempt; the result may be smaller than size, and the caller keeps the rest.
std::ptrdiff_t sendSome(socket_t socket, const void* data, std::size_t size) {
    return outcome(send(handle(socket), static_cast<const char*>(data), chunk(size), 0));
}

std::ptrdiff_t receiveSome(socket_t socket, void* buffer, std::size_t size) {
    // The receive limit is waited for here as well: Wine lets a blocking recv
    // wait past SO_RCVTIMEO.
    DWORD limit = 0;
    int length = sizeof limit;
    // With no limit set the value is 0 and recv is called directly. After setReceiveLimit with 200
    // ms, up to 200 ms are spent in select, and silence returns kWouldBlock without calling recv.
    if (getsockopt(handle(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&limit), &length) == 0 &&
        limit > 0 && !waitFor(socket, Wait::Read, std::chrono::milliseconds(limit)))
        return kWouldBlock;
    return outcome(recv(handle(socket), static_cast<char*>(buffer), chunk(size), 0));
}

// Waits before reading, and a limit of 0 only looks. Once the socket is ready, the wait inside
// receiveSome ends at once.
std::ptrdiff_t receiveWithin(socket_t socket, void* buffer, std::size_t size, std::chrono::milliseconds limit) {
    if (!waitFor(socket, Wait::Read, limit)) return kWouldBlock;
    return receiveSome(socket, buffer, size);
}

// False covers the peer's end, an expired limit and an error; the bytes already read are in the
// buffer, but their number is lost. A size of 0 succeeds without a read.
bool receiveExactly(socket_t socket, void* buffer, std::size_t size) {
    auto bytes = static_cast<std::uint8_t*>(buffer);
    for (std::size_t have = 0; have < size;) {
        const std::ptrdiff_t got = receiveSome(socket, bytes + have, size - have);
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

// True also when the peer has closed or the connection has failed, as a read would then return
// without waiting.
bool waitReadable(socket_t socket, std::chrono::milliseconds limit) { return waitFor(socket, Wait::Read, limit); }

// Ends only the sending direction; what the peer still sends can be received.
void endSending(socket_t socket) { shutdown(handle(socket), SD_SEND); }

// The handle and its use of Winsock remain until closeSocket.
void shutdownBoth(socket_t socket) { shutdown(handle(socket), SD_BOTH); }

// The socket is closed before its use of Winsock is returned, since the last cleanup() ends
// Winsock for the process. kNoSocket is ignored, so failure paths may pass it.
void closeSocket(socket_t socket) {
    if (socket == kNoSocket) return;
    closesocket(handle(socket));
    cleanup();
}

void resetSocket(socket_t socket) {
    if (socket == kNoSocket) return;
    // Lingering for zero seconds makes closesocket discard unsent data and reset the connection.
    const linger abortive{1, 0};
    setsockopt(handle(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
    closeSocket(socket);
}

// select over the watched sockets: its cost grows with their number, which
// FD_SETSIZE bounds.
struct Poller::State {
    struct Watch {
        std::uint64_t key;
        Interest interest;
    };
    // Keyed by socket, so a socket has one key and one interest at a time.
    std::unordered_map<SOCKET, Watch> watched;
    // Each set has room for 4096 handles, about 32 KB on 64-bit Windows, so holding them here
    // keeps nearly 100 KB off the stack of wait.
    fd_set readable, writable, failed;
};

Poller::Poller() : state_(std::make_unique<State>()) {
    // The Poller holds a use of Winsock of its own, returned by its destructor. If this throws,
    // the destructor does not run and nothing is returned twice.
    if (!startup()) fail("WSAStartup");
}

Poller::~Poller() { cleanup(); }

// Refuses the 4097th socket, which would not fit into an fd_set. emplace leaves an existing entry
// alone, so adding a socket twice returns false and changes nothing.
bool Poller::add(socket_t socket, std::uint64_t key, Interest interest) {
    if (state_->watched.size() >= FD_SETSIZE) return false;
    return state_->watched.emplace(handle(socket), State::Watch{key, interest}).second;
}

// Replaces key and interest together; a socket that is not watched is ignored.
void Poller::change(socket_t socket, std::uint64_t key, Interest interest) {
    const auto found = state_->watched.find(handle(socket));
    if (found != state_->watched.end()) found->second = {key, interest};
}

// Needed before closeSocket: one closed handle left in the sets makes select fail for all the
// others.
void Poller::remove(socket_t socket) { state_->watched.erase(handle(socket)); }

void Poller::wait(std::vector<Event>& ready, std::size_t maxEvents, int timeoutMs) {
    State& state = *state_;
    FD_ZERO(&state.readable);
    FD_ZERO(&state.writable);
    FD_ZERO(&state.failed);
    for (const auto& [socket, watch] : state.watched) {
        // Such a socket stays in the map but enters no set, so not even its errors are reported
        // until change gives it an interest.
        if (watch.interest == Interest::Nothing) continue;
        FD_SET(socket, watch.interest == Interest::Read ? &state.readable : &state.writable);
        FD_SET(socket, &state.failed);
    }
    ready.clear();
    timeval time = timeFor(std::chrono::milliseconds(timeoutMs));
    // select with no socket at all fails at once instead of waiting.
    if (state.failed.fd_count == 0) {
        Sleep(static_cast<DWORD>(std::max(timeoutMs, 0)));
        return;
    }
    // timeFor turns a negative time into 0, so waiting without end has to be asked for with a null
    // pointer. On a timeout or failure, ready stays empty.
    if (select(0, &state.readable, &state.writable, &state.failed, timeoutMs < 0 ? nullptr : &time) <= 0) return;
    for (const auto& [socket, watch] : state.watched) {
        // Sockets left out here stay ready, and select finds them again on a later wait.
        if (ready.size() >= maxEvents) break;
        // select left only the affected sockets in the sets. A failed one is reported as both
        // readable and writable, so its owner meets the error whichever way it uses the socket.
        const bool failed = FD_ISSET(socket, &state.failed) != 0;
        const bool readable = failed || FD_ISSET(socket, &state.readable) != 0;
        const bool writable = failed || FD_ISSET(socket, &state.writable) != 0;
        if (readable || writable) ready.push_back({watch.key, readable, writable});
    }
}

// A connected pair of loopback sockets: Windows' select waits on sockets only.
Wakeup::Wakeup() {
    // Port 0 lets the system pick a free port, which localPort then reads.
    const socket_t listener = listenOn(0);
    // The system completes the connection from the listener's backlog, so one thread can connect
    // first and accept afterwards.
    writeEnd_ = connectLoopback(localPort(listener));
    Accepted accepted;
    // Gives the accept at most 100 waits of 100 ms, about 10 seconds; if the connect failed, the
    // loop is skipped.
    for (int tries = 0; writeEnd_ != kNoSocket && accepted.socket == kNoSocket && tries < 100; ++tries) {
        if (waitFor(listener, Wait::Read, std::chrono::milliseconds(100)))
            accepted = acceptClient(listener, Mode::NonBlocking);
    }
    closeSocket(listener);
    readEnd_ = accepted.socket;
    // The read end became non-blocking in acceptClient; the write end comes blocking from
    // connectLoopback and must be switched so that wake cannot hang.
    if (readEnd_ == kNoSocket || writeEnd_ == kNoSocket || !setNonBlocking(writeEnd_, true)) {
        // A throwing constructor gets no destructor call, so both ends are closed here; either may
        // be kNoSocket.
        closeSocket(readEnd_);
        closeSocket(writeEnd_);
        fail("wake-up pair");
    }
}

Wakeup::~Wakeup() {
    closeSocket(readEnd_);
    closeSocket(writeEnd_);
}

void Wakeup::wake() noexcept {
    // Saved so that the waking thread's last error is not changed by the send.
    const int savedError = WSAGetLastError();
    const char byte = 1;
    // If the buffers are full the byte is refused, but unread bytes then already keep the read end
    // readable.
    send(handle(writeEnd_), &byte, 1, 0);
    WSASetLastError(savedError);
}

void Wakeup::drain() noexcept {
    char bytes[64];
    // Reads until the non-blocking recv finds nothing, so many wakes end as one and the next wait
    // does not return for old ones.
    while (recv(handle(readEnd_), bytes, sizeof bytes, 0) > 0) {}
}

}  // namespace net
