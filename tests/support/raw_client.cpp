/*
 * Speaks the bot protocol by hand over a loopback socket. A connection first takes the greeting
 * and sends the login, then runs cycles of one command out and one reply in. RawClient and the
 * users of a bare socket share receiveReplyInto, which finds where a reply ends.
 */
#include "tests/support/raw_client.h"

#include <cstring>
#include <stdexcept>

#include "protocol/reply_framer.h"

namespace sim_testing {

std::size_t receiveReplyInto(net::socket_t socket, std::uint8_t* buffer) {
    std::size_t received = 0;
    for (;;) {
        // The framer judges the bytes held so far, at first none, and says how many are missing;
        // the loop reads exactly that many and asks again.
        const wire::ReplyFraming framing = wire::frameReply(buffer, received);
        if (framing.state == wire::ReplyFraming::State::badLength) return 0;
        if (framing.state == wire::ReplyFraming::State::whole) return framing.length;
        if (!net::receiveExactly(socket, buffer + received, framing.missing)) return 0;
        received += framing.missing;
    }
}

net::socket_t loggedInSocket(std::uint16_t port) {
    const net::socket_t socket = net::connectLoopback(port);
    if (socket == net::kNoSocket) return socket;
    std::uint8_t greeting[wire::kGreetingSize];
    std::uint8_t login[wire::kLoginSize];
    wire::writeLogin(login, wire::makeLogin("", ""));
    // The greeting is taken off the stream, so that the next read starts at the first reply, but
    // its content is not checked as logIn does. On success the caller owns the socket and must
    // close it.
    if (net::receiveExactly(socket, greeting, sizeof greeting) && net::sendAll(socket, login, sizeof login))
        return socket;
    net::closeSocket(socket);
    return net::kNoSocket;
}

RawClient::RawClient(std::uint16_t port, std::chrono::milliseconds limit) {
    socket_ = net::connectLoopback(port);
    // The destructor does not run after this throw, but no socket is held yet.
    if (socket_ == net::kNoSocket) throw std::runtime_error("cannot connect to port " + std::to_string(port));
    net::setReceiveLimit(socket_, limit);
}

RawClient::~RawClient() { close(); }

bool RawClient::logIn(const std::string& team, const std::string& student) {
    const auto greeting = receive(wire::kGreetingSize);
    if (!greeting || wire::checkGreeting(greeting->data(), greeting->size()) != wire::GreetingFault::none) return false;
    Bytes login(wire::kLoginSize);
    wire::writeLogin(login.data(), wire::makeLogin(team, student));
    return send(login);
}

std::optional<RawReply> RawClient::exchange(const std::array<std::uint8_t, wire::kBotCount>& driveBytes,
                                            std::uint8_t requestCode) {
    if (!sendCommand(driveBytes, requestCode)) return std::nullopt;
    return receiveReply();
}

bool RawClient::sendCommand(const std::array<std::uint8_t, wire::kBotCount>& driveBytes, std::uint8_t requestCode) {
    Bytes command(wire::kCommandSize);
    wire::writeCommand(command.data(), {.driveBytes = driveBytes, .requestCode = requestCode});
    return send(command);
}

std::optional<RawReply> RawClient::receiveReply() {
    Bytes bytes(wire::kReplyMaxSize);
    const std::size_t length = receiveReplyInto(socket_, bytes.data());
    if (length == 0) return std::nullopt;
    // RawReply works out payloadSize from bytes.size(), so the spare room must go.
    bytes.resize(length);
    return RawReply(std::move(bytes));
}

bool RawClient::send(const Bytes& bytes) { return net::sendAll(socket_, bytes.data(), bytes.size()); }

std::optional<Bytes> RawClient::receive(std::size_t size) {
    Bytes bytes(size);
    if (!net::receiveExactly(socket_, bytes.data(), size)) return std::nullopt;
    return bytes;
}

bool RawClient::closedByServer(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::uint8_t discard[4096];
    // Waits in slices of 100 ms and looks at the limit between them, so the wait can overrun by
    // one slice: with a limit of 250 ms the last slice may end at 300.
    while (std::chrono::steady_clock::now() < until) {
        const std::ptrdiff_t n = net::receiveWithin(socket_, discard, sizeof discard, 100ms);
        if (n == net::kClosed || n == net::kFailed) return true;
    }
    return false;
}

void RawClient::close() {
    net::closeSocket(socket_);
    // Keeps the destructor from closing a handle already given back, which the system may have
    // handed out again.
    socket_ = net::kNoSocket;
}

void RawClient::reset() {
    net::resetSocket(socket_);
    socket_ = net::kNoSocket;
}

}  // namespace sim_testing
