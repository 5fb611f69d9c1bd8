#include "tests/support/crowd.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "protocol/wire.h"
#include "tests/support/loopback_client.h"

namespace sim_testing {

namespace {

void allowDescriptors(std::size_t needed) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) < 0 || limit.rlim_cur >= needed) return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, needed);
    setrlimit(RLIMIT_NOFILE, &limit);
}

bool sendAll(int socket, const std::uint8_t* data, std::size_t size) {
    return send(socket, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

bool sendCommand(int socket) {
    std::uint8_t command[wire::kCommandSize] = {};
    wire::storeU16(command, wire::kCommandSize);
    return sendAll(socket, command, sizeof command);
}

}  // namespace

Crowd::Crowd(std::uint16_t port, std::size_t size, Manner manner) : port_(port), manner_(manner), members_(size) {
    allowDescriptors(size + 256);
    for (Member& member : members_) open(member);
}

Crowd::~Crowd() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (Member& member : members_)
        if (member.socket >= 0) close(member.socket);
}

void Crowd::keepFull() { thread_ = std::thread([this] { run(); }); }

bool Crowd::open(Member& member) {
    member.socket = testing_support::connectLoopback(port_);
    if (member.socket < 0) return false;
    ++opened_;
    std::uint8_t buffer[wire::kReplyFixedSize];
    if (!testing_support::receiveExactly(member.socket, buffer, wire::kGreetingSize)) return false;
    if (manner_ == Manner::NeverLogsIn) return true;
    std::uint8_t login[wire::kLoginSize] = {};
    wire::storeU16(login, wire::kLoginSize);
    login[2] = 'C';
    if (!sendAll(member.socket, login, sizeof login) || !sendCommand(member.socket)) return false;
    member.nextCommand = std::chrono::steady_clock::now() + kCommandInterval;
    return testing_support::receiveExactly(member.socket, buffer, wire::kReplyFixedSize);
}

void Crowd::run() {
    std::vector<pollfd> watches(members_.size());
    std::uint8_t discard[4096];
    while (!stop_) {
        for (std::size_t i = 0; i < members_.size(); ++i) watches[i] = {members_[i].socket, POLLIN, 0};
        if (poll(watches.data(), watches.size(), 50) < 0) continue;
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < members_.size() && !stop_; ++i) {
            Member& member = members_[i];
            bool gone = member.socket < 0;
            if (!gone && watches[i].revents != 0) {
                // A reply to discard, or the end of the connection.
                const ssize_t got = recv(member.socket, discard, sizeof discard, MSG_DONTWAIT);
                gone = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            }
            if (!gone && manner_ == Manner::CommandEveryNineSeconds && now >= member.nextCommand) {
                gone = !sendCommand(member.socket);
                member.nextCommand = now + kCommandInterval;
            }
            if (!gone) continue;
            if (member.socket >= 0) {
                close(member.socket);
                ++dropped_;
            }
            open(member);
        }
    }
}

}  // namespace sim_testing
