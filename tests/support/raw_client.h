// A bot server client on a raw loopback socket, for the clients beyond the
// link's one connection per process and for clients that misbehave.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/packets.h"
#include "net/socket.h"

namespace sim_testing {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct RawReply {
    explicit RawReply(Bytes received) : bytes(std::move(received)), header(wire::readReplyHeader(bytes.data())) {}

    Bytes bytes;
    wire::ReplyHeader header;
    std::uint8_t status() const { return header.status; }
    std::uint8_t type() const { return header.type; }
    std::int32_t x(std::size_t bot) const { return header.bots[bot].x; }
    std::int32_t y(std::size_t bot) const { return header.bots[bot].y; }
    float angle(std::size_t bot) const { return header.bots[bot].angle; }
    const std::uint8_t* sensor(std::size_t bot, std::size_t sensor) const { return header.bots[bot].sensors[sensor]; }
    std::int32_t ballX() const { return header.ballX; }
    std::int32_t ballY() const { return header.ballY; }
    const std::uint8_t* payload() const { return bytes.data() + wire::kReplyPayloadOffset; }
    std::size_t payloadSize() const { return bytes.size() - wire::kReplyFixedSize; }
};

// Receives one reply into buffer (room for wire::kReplyMaxSize bytes) and
// returns its length; 0 when the connection ended first, the socket's limit
// passed, or the reply's length is outside the reply's bounds.
std::size_t receiveReplyInto(net::socket_t socket, std::uint8_t* buffer);

// A socket to 127.0.0.1:port that has taken the greeting and sent an empty
// login, for the benchmarks' clients; net::kNoSocket when that failed.
net::socket_t loggedInSocket(std::uint16_t port);

class RawClient {
public:
    // Connects to 127.0.0.1:port; every receive gives up after `limit`.
    explicit RawClient(std::uint16_t port, std::chrono::milliseconds limit = 10s);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Greeting in, login out; false if the greeting is not the server's.
    bool logIn(const std::string& team, const std::string& student);
    // One cycle: a command out, its reply in; nothing if none came.
    std::optional<RawReply> exchange(const std::array<std::uint8_t, wire::kBotCount>& driveBytes = {},
                                     std::uint8_t requestCode = 0);
    // A command out, its reply left for receiveReply.
    bool sendCommand(const std::array<std::uint8_t, wire::kBotCount>& driveBytes = {}, std::uint8_t requestCode = 0);
    std::optional<RawReply> receiveReply();

    bool send(const Bytes& bytes);
    std::optional<Bytes> receive(std::size_t size);
    // True once the server has closed the connection (end of stream or reset)
    // within limit, reading and discarding anything before it.
    bool closedByServer(std::chrono::milliseconds limit);
    void close();
    void reset();  // abortive close: the server sees a reset

private:
    net::socket_t socket_ = net::kNoSocket;
};

}  // namespace sim_testing
