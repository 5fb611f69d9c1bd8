#include "tests/support/raw_client.h"

#include <cstring>
#include <stdexcept>

namespace sim_testing {

RawClient::RawClient(std::uint16_t port, std::chrono::milliseconds limit) {
    socket_ = net::connectLoopback(port);
    if (socket_ == net::kNoSocket) throw std::runtime_error("cannot connect to port " + std::to_string(port));
    net::setReceiveLimit(socket_, limit);
}

RawClient::~RawClient() { close(); }

bool RawClient::logIn(const std::string& team, const std::string& student) {
    const auto greeting = receive(wire::kGreetingSize);
    if (!greeting || wire::loadU16(greeting->data()) != wire::kGreetingSize ||
        std::memcmp(greeting->data() + 2, wire::kMagic, wire::kMagicCompared) != 0)
        return false;
    Bytes login(wire::kLoginSize, 0);
    wire::storeU16(login.data(), wire::kLoginSize);
    std::memcpy(login.data() + 2, team.data(), std::min(team.size(), wire::kTextFieldSize));
    std::memcpy(login.data() + 34, student.data(), std::min(student.size(), wire::kTextFieldSize));
    return send(login);
}

std::optional<RawReply> RawClient::exchange(const std::array<std::uint8_t, wire::kBotCount>& driveBytes,
                                            std::uint8_t requestCode) {
    Bytes command(wire::kCommandSize, 0);
    wire::storeU16(command.data(), wire::kCommandSize);
    std::copy(driveBytes.begin(), driveBytes.end(), command.begin() + 2);
    command[10] = requestCode;
    if (!send(command)) return std::nullopt;
    return receiveReply();
}

std::optional<RawReply> RawClient::receiveReply() {
    const auto head = receive(2);
    if (!head) return std::nullopt;
    const std::uint16_t length = wire::loadU16(head->data());
    if (length < wire::kReplyFixedSize || length > wire::kReplyMaxSize) return std::nullopt;
    const auto rest = receive(length - 2u);
    if (!rest) return std::nullopt;
    RawReply reply{*head};
    reply.bytes.insert(reply.bytes.end(), rest->begin(), rest->end());
    return reply;
}

bool RawClient::send(const Bytes& bytes) {
    return net::sendAll(socket_, bytes.data(), bytes.size());
}

std::optional<Bytes> RawClient::receive(std::size_t size) {
    Bytes bytes(size);
    if (!net::receiveExactly(socket_, bytes.data(), size)) return std::nullopt;
    return bytes;
}

bool RawClient::closedByServer(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::uint8_t discard[4096];
    while (std::chrono::steady_clock::now() < until) {
        const std::ptrdiff_t n = net::receiveWithin(socket_, discard, sizeof discard, 100ms);
        if (n == net::kClosed || n == net::kFailed) return true;
    }
    return false;
}

void RawClient::close() {
    net::closeSocket(socket_);
    socket_ = net::kNoSocket;
}

void RawClient::reset() {
    net::resetSocket(socket_);
    socket_ = net::kNoSocket;
}

}  // namespace sim_testing
