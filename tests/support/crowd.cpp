#include "tests/support/crowd.h"

#include "protocol/packets.h"
#include "tests/support/raw_client.h"

namespace sim_testing {

namespace {

bool sendCommand(net::socket_t socket) {
    std::uint8_t command[wire::kCommandSize];
    wire::writeCommand(command, {});
    return net::sendAll(socket, command, sizeof command);
}

}  // namespace

Crowd::Crowd(std::uint16_t port, std::size_t size, Manner manner) : port_(port), manner_(manner), members_(size) {
    net::raiseDescriptorLimit();
    // A failure is not reported here; a member left without a socket is tried again by run().
    for (Member& member : members_) open(member);
}

Crowd::~Crowd() {
    stop_ = true;
    // The thread must be finished before the sockets it uses are closed.
    if (thread_.joinable()) thread_.join();
    for (Member& member : members_) net::closeSocket(member.socket);
}

void Crowd::keepFull() {
    thread_ = std::thread([this] { run(); });
}

bool Crowd::open(Member& member) {
    member.socket = net::connectLoopback(port_);
    if (member.socket == net::kNoSocket) return false;
    // Counted once connected, even if the greeting or login then fails.
    ++opened_;
    std::uint8_t buffer[wire::kReplyMaxSize];
    if (!net::receiveExactly(member.socket, buffer, wire::kGreetingSize)) return false;
    if (manner_ == Manner::NeverLogsIn) return true;
    std::uint8_t login[wire::kLoginSize];
    wire::writeLogin(login, wire::makeLogin("C", ""));
    if (!net::sendAll(member.socket, login, sizeof login) || !sendCommand(member.socket)) return false;
    member.nextCommand = std::chrono::steady_clock::now() + kCommandInterval;
    return receiveReplyInto(member.socket, buffer) > 0;
}

void Crowd::run() {
    net::Poller poller;
    const auto watch = [&](std::size_t i) {
        if (members_[i].socket != net::kNoSocket) poller.add(members_[i].socket, i, net::Poller::Interest::Read);
    };
    for (std::size_t i = 0; i < members_.size(); ++i) watch(i);
    std::vector<net::Poller::Event> ready;
    std::vector<bool> signalled(members_.size());
    std::uint8_t discard[4096];
    while (!stop_) {
        poller.wait(ready, members_.size(), 50);
        std::fill(signalled.begin(), signalled.end(), false);
        for (const net::Poller::Event& event : ready) signalled[event.key] = true;
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < members_.size() && !stop_; ++i) {
            Member& member = members_[i];
            bool gone = member.socket == net::kNoSocket;
            if (!gone && signalled[i]) {
                // A reply to discard, or the end of the connection.
                const std::ptrdiff_t got = net::receiveWithin(member.socket, discard, sizeof discard, {});
                gone = got == net::kClosed || got == net::kFailed;
            }
            if (!gone && manner_ == Manner::CommandEveryNineSeconds && now >= member.nextCommand) {
                gone = !sendCommand(member.socket);
                // Counted from this sweep, not from the due time: a command due at 9 s but sent at
                // 9.04 s puts the next at 18.04 s.
                member.nextCommand = now + kCommandInterval;
            }
            if (!gone) continue;
            if (member.socket != net::kNoSocket) {
                // Removed before the close, since the system may give the same descriptor to the
                // next connection.
                poller.remove(member.socket);
                net::closeSocket(member.socket);
                member.socket = net::kNoSocket;
                // Counts only connections that existed, so a failed attempt to reconnect adds
                // nothing.
                ++dropped_;
            }
            open(member);
            // Puts the new socket under the same key; without one, the next sweep tries again.
            watch(i);
        }
    }
}

}  // namespace sim_testing
