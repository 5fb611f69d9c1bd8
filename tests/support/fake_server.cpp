/*
 * Plays the server's side of the protocol from a script that the test supplies. One thread accepts
 * a client, wraps it in a FakeConnection, runs the script on it and only then accepts the next.
 * Logins and commands received on the way are recorded under mutex_, so the test can read copies
 * while the script still runs. Waits are cut into short slices that look at stopping_, which lets
 * the destructor end a script that is blocked in a receive.
 */
#include "tests/support/fake_server.h"

#include <stdexcept>

#include "net/socket.h"

namespace testing_support {

namespace {

// Bounds how long a wait can go on after the server was told to stop.
constexpr auto kPollSlice = 5ms;

// Waits for the socket to become readable in short slices so that a stopping server is noticed.
bool waitReadable(net::socket_t socket, std::chrono::milliseconds limit, const std::atomic<bool>& stopping) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stopping.load() && std::chrono::steady_clock::now() < deadline) {
        if (net::waitReadable(socket, kPollSlice)) return true;
    }
    return false;
}

}  // namespace

FakeConnection::FakeConnection(FakeServer& server, net::socket_t socket) : server_(server), socket_(socket) {}

FakeConnection::~FakeConnection() { net::closeSocket(socket_); }

bool FakeConnection::stopping() const { return server_.stopping(); }

bool FakeConnection::send(const Bytes& bytes) {
    // After close() or reset() there is no socket, and sending just fails.
    return socket_ != net::kNoSocket && net::sendAll(socket_, bytes.data(), bytes.size());
}

bool FakeConnection::sendPieces(const Bytes& bytes, const std::vector<std::size_t>& pieceSizes,
                                std::chrono::milliseconds pause) {
    std::size_t offset = 0;
    for (std::size_t size : pieceSizes) {
        if (offset >= bytes.size()) break;
        // Cuts the last piece to what is left: 10 bytes with sizes 4 and 100 go out as 4 and 6.
        size = std::min(size, bytes.size() - offset);
        if (!send(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                        bytes.begin() + static_cast<std::ptrdiff_t>(offset + size))))
            return false;
        offset += size;
        std::this_thread::sleep_for(pause);
    }
    // Bytes beyond the listed sizes go out as one last piece: 10 bytes with sizes 3 and 4 end with
    // a piece of 3.
    return offset >= bytes.size() || send(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end()));
}

std::optional<Bytes> FakeConnection::receive(std::size_t n, std::chrono::milliseconds limit) {
    Bytes bytes(n);
    std::size_t got = 0;
    // One deadline for all n bytes, so a client that trickles them cannot stretch the limit. If it
    // passes, the bytes already read are dropped.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got < n) {
        if (socket_ == net::kNoSocket) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(socket_, left, server_.stopping_)) return std::nullopt;
        const std::ptrdiff_t r = net::receiveSome(socket_, bytes.data() + got, n - got);
        // Tested before the general failure below, because here the connection is still good.
        if (r == net::kWouldBlock) continue;
        if (r <= 0) return std::nullopt;
        got += static_cast<std::size_t>(r);
    }
    return bytes;
}

std::optional<Login> FakeConnection::receiveLogin() {
    auto bytes = receive(wire::kLoginSize);
    if (!bytes) return std::nullopt;
    Login login = parseLogin(*bytes);
    // Recorded before the script sees it, so the test finds it even if the script then breaks off.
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
        // Returns the number of replies sent: if the third command gets no answer, cycle is 2,
        // though three commands were recorded.
        if (!reply || !send(reply->bytes())) return cycle;
    }
}

void FakeConnection::stall() {
    // Reads and discards without recording, until the client goes away, the server stops or an
    // hour passes in silence.
    while (socket_ != net::kNoSocket && waitReadable(socket_, std::chrono::hours(1), server_.stopping_)) {
        std::uint8_t discard[256];
        const std::ptrdiff_t r = net::receiveSome(socket_, discard, sizeof discard);
        if (r == net::kClosed || r == net::kFailed) return;
    }
}

void FakeConnection::close() {
    net::closeSocket(socket_);
    // Forgets the descriptor so that the destructor does not close it a second time.
    socket_ = net::kNoSocket;
}

void FakeConnection::reset() {
    net::resetSocket(socket_);
    socket_ = net::kNoSocket;
}

FakeServer::FakeServer(Script script) : script_(std::move(script)) {
    listener_ = net::listenOn(0);
    port_ = net::localPort(listener_);
    // Started last, because serve() uses the listener at once.
    thread_ = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
    stopping_ = true;
    // Waits for a running script to return, so a script with a loop of its own has to look at
    // stopping(). The listener is closed only after that, as the thread polls it.
    thread_.join();
    net::closeSocket(listener_);
}

void FakeServer::serve() {
    while (!stopping_) {
        if (!waitReadable(listener_, 1h, stopping_)) continue;
        const net::Accepted client = net::acceptClient(listener_, net::Mode::Blocking);
        if (client.socket == net::kNoSocket) continue;
        ++accepted_;
        {
            // The inner scope destroys the connection before the script counts as finished, so a
            // test woken by that finds the socket already closed.
            FakeConnection connection(*this, client.socket);
            script_(connection);
        }
        {
            // finished_ is atomic, but without the lock the change could fall between a waiter's
            // check and its sleep, and the wake-up would be lost.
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
    // Compares with the total since the start, not with scripts finished during this call; false
    // when the limit passes first.
    return changed_.wait_for(guard, limit, [&] { return finished_.load() >= count; });
}

std::uint16_t closedPort() {
    // The system picks a free port, and closing the listener leaves nobody listening there, so a
    // connection should be refused unless another program takes the port meanwhile.
    const net::socket_t listener = net::listenOn(0);
    const std::uint16_t port = net::localPort(listener);
    net::closeSocket(listener);
    return port;
}

}  // namespace testing_support
