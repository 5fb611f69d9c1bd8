#include "tests/support/raw_client.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback_client.h"

namespace sim_testing {

RawClient::RawClient(std::uint16_t port, std::chrono::milliseconds limit) {
    socket_ = testing_support::connectLoopback(port);
    if (socket_ < 0) throw std::runtime_error(std::string("cannot connect: ") + std::strerror(errno));
    timeval timeout{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

RawClient::~RawClient() { close(); }

bool RawClient::logIn(const std::string& team, const std::string& student) {
    const auto greeting = receive(wire::kGreetingSize);
    if (!greeting || wire::checkGreeting(greeting->data(), greeting->size()) != wire::GreetingFault::none)
        return false;
    Bytes login(wire::kLoginSize);
    wire::writeLogin(login.data(), wire::makeLogin(team, student));
    return send(login);
}

std::optional<RawReply> RawClient::exchange(const std::array<std::uint8_t, wire::kBotCount>& driveBytes,
                                            std::uint8_t requestCode) {
    Bytes command(wire::kCommandSize);
    wire::writeCommand(command.data(), {.driveBytes = driveBytes, .requestCode = requestCode});
    if (!send(command)) return std::nullopt;
    return receiveReply();
}

std::optional<RawReply> RawClient::receiveReply() {
    const auto head = receive(2);
    if (!head) return std::nullopt;
    const std::uint16_t length = wire::loadU16(head->data());
    if (!wire::validReplyLength(length)) return std::nullopt;
    const auto rest = receive(length - 2u);
    if (!rest) return std::nullopt;
    Bytes bytes = *head;
    bytes.insert(bytes.end(), rest->begin(), rest->end());
    return RawReply(std::move(bytes));
}

bool RawClient::send(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Bytes> RawClient::receive(std::size_t size) {
    Bytes bytes(size);
    if (!testing_support::receiveExactly(socket_, bytes.data(), size)) return std::nullopt;
    return bytes;
}

bool RawClient::closedByServer(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::uint8_t discard[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd watch{socket_, POLLIN, 0};
        if (poll(&watch, 1, 100) <= 0) continue;
        const ssize_t n = recv(socket_, discard, sizeof discard, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
    }
    return false;
}

void RawClient::close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

void RawClient::reset() {
    const linger abortive{1, 0};
    setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close();
}

}  // namespace sim_testing
