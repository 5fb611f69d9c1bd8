#include "tests/support/fake_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

constexpr auto kPollSlice = 5ms;

// Waits for events on socket in short slices so that a stopping server is noticed.
bool waitFor(int socket, short events, std::chrono::milliseconds limit, const std::atomic<bool>& stopping) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stopping.load() && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{socket, events, 0};
        int ready = poll(&entry, 1, static_cast<int>(kPollSlice.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

int listenOnLoopback(std::uint16_t& port) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) throw std::runtime_error("fake server: no socket");
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(listener);
        throw std::runtime_error("fake server: cannot listen on loopback");
    }
    port = ntohs(address.sin_port);
    return listener;
}

}  // namespace

FakeConnection::FakeConnection(FakeServer& server, int socket) : server_(server), socket_(socket) {
    int on = 1;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

FakeConnection::~FakeConnection() {
    if (socket_ >= 0) ::close(socket_);
}

bool FakeConnection::stopping() const { return server_.stopping(); }

bool FakeConnection::send(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (socket_ < 0) return false;
        ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool FakeConnection::sendPieces(const Bytes& bytes, const std::vector<std::size_t>& pieceSizes,
                                std::chrono::milliseconds pause) {
    std::size_t offset = 0;
    for (std::size_t size : pieceSizes) {
        if (offset >= bytes.size()) break;
        size = std::min(size, bytes.size() - offset);
        if (!send(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                        bytes.begin() + static_cast<std::ptrdiff_t>(offset + size))))
            return false;
        offset += size;
        std::this_thread::sleep_for(pause);
    }
    return offset >= bytes.size() || send(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end()));
}

std::optional<Bytes> FakeConnection::receive(std::size_t n, std::chrono::milliseconds limit) {
    Bytes bytes(n);
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got < n) {
        if (socket_ < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitFor(socket_, POLLIN, left, server_.stopping_)) return std::nullopt;
        ssize_t r = recv(socket_, bytes.data() + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        got += static_cast<std::size_t>(r);
    }
    return bytes;
}

std::optional<Login> FakeConnection::receiveLogin() {
    auto bytes = receive(wire::kLoginSize);
    if (!bytes) return std::nullopt;
    Login login = parseLogin(*bytes);
    server_.record(login);
    return login;
}

std::optional<Command> FakeConnection::receiveCommand() {
    auto bytes = receive(wire::kCommandSize);
    if (!bytes) return std::nullopt;
    Command command = parseCommand(*bytes);
    server_.record(command);
    return command;
}

bool FakeConnection::handshake() { return send(greeting()) && receiveLogin().has_value(); }

int FakeConnection::replyLoop(const Answer& answer) {
    int cycle = 0;
    for (;; ++cycle) {
        auto command = receiveCommand();
        if (!command) return cycle;
        auto reply = answer(cycle, *command);
        if (!reply || !send(reply->bytes())) return cycle;
    }
}

void FakeConnection::stall() {
    while (socket_ >= 0 && waitFor(socket_, POLLIN, std::chrono::hours(1), server_.stopping_)) {
        std::uint8_t discard[256];
        ssize_t r = recv(socket_, discard, sizeof discard, 0);
        if (r == 0 || (r < 0 && errno != EINTR)) return;
    }
}

void FakeConnection::close() {
    if (socket_ < 0) return;
    ::close(socket_);
    socket_ = -1;
}

void FakeConnection::reset() {
    if (socket_ < 0) return;
    linger abort{1, 0};
    setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
}

FakeServer::FakeServer(Script script) : script_(std::move(script)) {
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void FakeServer::serve() {
    while (!stopping_) {
        if (!waitFor(listener_, POLLIN, 1h, stopping_)) continue;
        int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        ++accepted_;
        {
            FakeConnection connection(*this, socket);
            script_(connection);
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++finished_;
        }
        changed_.notify_all();
    }
}

void FakeServer::record(const Login& login) {
    std::lock_guard<std::mutex> guard(mutex_);
    logins_.push_back(login);
}

void FakeServer::record(const Command& command) {
    std::lock_guard<std::mutex> guard(mutex_);
    commands_.push_back(command);
}

std::vector<Login> FakeServer::logins() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return logins_;
}

std::vector<Command> FakeServer::commands() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return commands_;
}

bool FakeServer::waitForScriptsFinished(int count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, limit, [&] { return finished_.load() >= count; });
}

std::uint16_t closedPort() {
    std::uint16_t port = 0;
    int listener = listenOnLoopback(port);
    ::close(listener);
    return port;
}

}  // namespace testing_support
