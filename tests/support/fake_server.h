// A scripted bot server on loopback, run inside the test process. A test gives
// it a script: code that runs on the server's thread for every accepted
// connection and sends any bytes, in any pieces, stalls, closes or resets at
// any point. Everything the client sends is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "tests/support/packets.h"

namespace testing_support {

using namespace std::chrono_literals;

class FakeServer;

// One accepted connection, as a script sees it.
class FakeConnection {
public:
    FakeConnection(FakeServer& server, net::socket_t socket);
    ~FakeConnection();
    FakeConnection(const FakeConnection&) = delete;
    FakeConnection& operator=(const FakeConnection&) = delete;

    // Sends all bytes; false once the client is gone.
    bool send(const Bytes& bytes);
    // Sends the bytes in pieces of the given sizes (the rest in one last
    // piece), pausing between pieces so that each arrives on its own.
    bool sendPieces(const Bytes& bytes, const std::vector<std::size_t>& pieceSizes,
                    std::chrono::milliseconds pause = 2ms);

    // Receives exactly n bytes; nothing when the client closed, failed, the
    // server stops, or limit passed.
    std::optional<Bytes> receive(std::size_t n, std::chrono::milliseconds limit = 10s);
    // Receives and records a login or a command packet.
    std::optional<Login> receiveLogin();
    std::optional<Command> receiveCommand();

    // Greeting out, login in (recorded). False if the client went away.
    bool handshake();

    // Answers every command with answer(cycle, command), cycle counting from 0,
    // until the client closes, the server stops, or answer returns nothing.
    // Returns the number of replies sent.
    using Answer = std::function<std::optional<Reply>(int cycle, const Command& command)>;
    int replyLoop(const Answer& answer);

    // Sends nothing until the client closes the connection or the server stops.
    void stall();
    // Orderly close (the client sees the end of the stream).
    void close();
    // Abortive close (the client sees a reset).
    void reset();

    bool stopping() const;

private:
    FakeServer& server_;
    net::socket_t socket_;
};

class FakeServer {
public:
    using Script = std::function<void(FakeConnection&)>;

    // Listens on 127.0.0.1 at a free port and runs script for each accepted
    // connection, one connection after the other, on its own thread.
    explicit FakeServer(Script script);
    // Stops: wakes a script that waits, closes every socket, joins the thread.
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }

    // What the clients sent, over all connections, in order.
    std::vector<Login> logins() const;
    std::vector<Command> commands() const;
    int connectionsAccepted() const { return accepted_.load(); }
    int scriptsFinished() const { return finished_.load(); }
    // Waits until that many scripts have returned; false after limit.
    bool waitForScriptsFinished(int count, std::chrono::milliseconds limit = 10s) const;

    bool stopping() const { return stopping_.load(); }

private:
    friend class FakeConnection;
    void serve();
    void record(const Login& login);
    void record(const Command& command);

    Script script_;
    net::socket_t listener_ = net::kNoSocket;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> finished_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Login> logins_;
    std::vector<Command> commands_;
    std::thread thread_;
};

// A loopback port on which nothing listens.
std::uint16_t closedPort();

}  // namespace testing_support
