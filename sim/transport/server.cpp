#include "sim/transport/server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "protocol/packets.h"
#include "sim/transport/poller_keys.h"

namespace {

using poller_keys::Owner;

constexpr std::uint64_t kWakeupKey = poller_keys::key(Owner::Server, 0);
constexpr std::uint64_t kListenerKey = poller_keys::key(Owner::Server, 1);
std::uint64_t clientKey(ClientId id) { return poller_keys::key(Owner::Clients, static_cast<std::uint64_t>(id)); }

constexpr auto kAcceptPause = std::chrono::milliseconds(100);  // when out of descriptors
constexpr int kDiscardReadsPerRound = 4;                       // from a client whose last reply is out

}  // namespace

// A game client's connection; what it is in the game is the game's record
// of the same ClientId.
struct Server::Client {
    ClientId id = 0;
    net::socket_t socket = net::kNoSocket;
    std::string address;  // where it connected from, without the port
    ClientStage stage = ClientStage::Connecting;
    net::Poller::Interest interest = net::Poller::Interest::Read;
    std::array<std::uint8_t, wire::kLoginSize> in{};  // the packet being received
    std::size_t have = 0;
    std::vector<std::uint8_t> out;  // room for the greeting or reply being sent; grows, never shrinks
    std::size_t outLength = 0;
    std::size_t sent = 0;
    Clock::time_point deadline{};
    Clock::time_point lastHeard{};     // when it connected or its last packet arrived
    bool awaitingReply = false;        // its command is with the game, which answers after the step
    bool lastReply = false;            // close once the pending reply is out
    Clock::time_point stalledUntil{};  // its replies wait until then (the control channel's stall)

    bool sending() const { return sent < outLength; }
    bool loggingIn() const { return stage == ClientStage::Connecting || stage == ClientStage::LoggingIn; }
    std::size_t expected() const { return loggingIn() ? wire::kLoginSize : wire::kCommandSize; }
};

Server::Server(const ServerOptions& options, EventLog& log)
    : options_(options),
      log_(log),
      maxClients_(std::clamp(net::raiseDescriptorLimit(), kDescriptorsKept + 1, kMaxClients + kDescriptorsKept) -
                  kDescriptorsKept),
      listener_(net::listenOn(options.port, options.address)),
      game_(options, log, *this),
      control_(game_, poller_, wakeup_, log, options.controlIdleLimit) {
    port_ = net::localPort(listener_);
    if (!poller_.add(wakeup_.readEnd(), kWakeupKey, net::Poller::Interest::Read) ||
        !poller_.add(listener_, kListenerKey, net::Poller::Interest::Read)) {
        net::closeSocket(listener_);
        throw std::runtime_error("cannot wait on the listening socket");
    }
    if (options_.address.rfind("127.", 0) != 0)
        log_.line("warning: " + options_.address + " is not a loopback address: other machines can connect" +
                  " (referee logins only from " + options_.refereeFrom.describe() + ")");
    log_.line("listening on " + options_.address + ":" + std::to_string(port_) +
              (options_.lockstep ? " (lock-step: one step when every client holding a bot has sent its command)"
                                 : " (real time)"));
    if (options_.address == "0.0.0.0") {
        for (const std::string& address : net::interfaceAddresses())
            log_.line("  students connect to " + address + ":" + std::to_string(port_));
    }
    log_.line("room for " + std::to_string(maxClients_) + " clients");
    if (!options_.controlPort) return;
    try {
        control_.listen(*options_.controlPort);
    } catch (const std::runtime_error&) {
        net::closeSocket(listener_);  // no destructor runs for a server that was never made
        throw;
    }
}

Server::~Server() {
    for (auto& [id, client] : clients_) net::closeSocket(client.socket);
    net::closeSocket(listener_);
}

void Server::stop() noexcept {
    stopRequested_.store(true);
    wakeup_.wake();
}

void Server::run() {
    for (;;) {
        const Clock::time_point before = Clock::now();
        if (shuttingDown_ && (clients_.empty() || before >= shutdownDeadline_)) break;

        poller_.wait(events_, kEventsPerRound, waitLimitMs(before));
        const Clock::time_point now = Clock::now();

        bool listenerReady = false;
        for (const net::Poller::Event& event : events_) {
            if (event.key == kWakeupKey) wakeup_.drain();
            else if (event.key == kListenerKey) listenerReady = true;
            else if (poller_keys::ownerOf(event.key) == Owner::Control)
                control_.serve(event.key, event.readable, event.writable, now);
        }
        if (stopRequested_.load() && !shuttingDown_) beginShutdown(now);
        control_.answerWaiting();
        serveReady(now);
        releaseStalled(now);
        if (listenerReady && listener_ != net::kNoSocket) acceptClients(now);
        resumeAccepting(now);
        if (now >= nextSweep_) {
            checkDeadlines(now);
            control_.checkDeadlines(now);
            nextSweep_ = now + kDeadlineSweep;
        }
        removeFinished();
        game_.advance(now);
        if (!shuttingDown_) control_.runStepSlice(now);
        if (roundObserver_) roundObserver_();
    }
    control_.closeInbox();
    for (auto& [id, client] : clients_) finish(client, "server stopped");
    clients_.clear();
    finished_.clear();
    log_.line("stopped");
}

int Server::waitLimitMs(Clock::time_point now) const {
    if (control_.stepping() && !shuttingDown_) return 0;
    Clock::time_point until = std::min({now + std::chrono::seconds(1), nextSweep_, game_.nextWork()});
    if (shuttingDown_) until = std::min(until, shutdownDeadline_);
    if (acceptingAgainAt_) until = std::min(until, *acceptingAgainAt_);
    for (const ClientId id : stalled_) until = std::min(until, clients_.at(id).stalledUntil);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::max<long long>(0, wait + 1));  // +1: do not wake just before the moment
}

void Server::serveReady(Clock::time_point now) {
    ready_.clear();
    for (const net::Poller::Event& event : events_) {
        if (poller_keys::ownerOf(event.key) != Owner::Clients) continue;
        const auto found = clients_.find(static_cast<ClientId>(poller_keys::numberOf(event.key)));
        if (found != clients_.end() && found->second.stage != ClientStage::Gone)
            ready_.push_back({&found->second, event.readable, event.writable});
    }
    // Clients without video first, as their replies are short; then those
    // heard from longest ago: a client that pauses between its exchanges does
    // not wait behind those that never pause. Only a few video clients are
    // served per round, so that a round stays short; the rest are still
    // ready next round, and then have been waiting longest.
    const auto hasVideo = [this](const Ready& ready) { return game_.hasVideo(ready.client->id); };
    std::sort(ready_.begin(), ready_.end(), [&](const Ready& a, const Ready& b) {
        if (hasVideo(a) != hasVideo(b)) return hasVideo(b);
        return a.client->lastHeard < b.client->lastHeard;
    });
    const auto firstVideo = std::find_if(ready_.begin(), ready_.end(), hasVideo);
    if (ready_.end() - firstVideo > static_cast<std::ptrdiff_t>(kVideoServedPerRound))
        ready_.erase(firstVideo + kVideoServedPerRound, ready_.end());
    game_.videoServed(static_cast<std::size_t>(ready_.end() - firstVideo));
    for (const Ready& ready : ready_) {
        Client& client = *ready.client;  // only the client served can leave in its turn
        if (ready.writable && client.sending()) flush(client, now);
        else if (ready.readable && !client.sending()) readFrom(client, now);
    }
}

void Server::checkDeadlines(Clock::time_point now) {
    for (auto& [id, client] : clients_) {
        if (client.stage == ClientStage::Gone || now < client.deadline) continue;
        if (client.stage == ClientStage::Leaving) finish(client, "after its last reply");
        else if (client.loggingIn()) finish(client, "dropped: no login in time");
        else finish(client, shuttingDown_ ? "no command before the shut-down" : "dropped: silent too long");
    }
}

void Server::removeFinished() {
    if (finished_.empty()) return;
    for (const ClientId id : finished_) {
        clients_.erase(id);
        game_.forget(id);
    }
    finished_.clear();
    if (clients_.empty() && !shuttingDown_) game_.everyoneLeft();
}

void Server::acceptClients(Clock::time_point now) {
    // A burst of newcomers is taken over several rounds, between the exchanges of the others.
    for (std::size_t i = 0; i < kAcceptsPerRound; ++i) {
        net::Accepted accepted = net::acceptClient(listener_, net::Mode::NonBlocking);
        if (accepted.failed) {
            // The newcomer stays queued; try again shortly rather than spin on it.
            poller_.change(listener_, kListenerKey, net::Poller::Interest::Nothing);
            acceptingAgainAt_ = now + kAcceptPause;
            log_.line("cannot accept a connection now: out of descriptors or memory");
            return;
        }
        if (accepted.socket == net::kNoSocket) return;
        if (clients_.size() - finished_.size() >= maxClients_ && !makeRoom(now)) {
            log_.line("refused a connection from " + accepted.peer + ": " + std::to_string(maxClients_) +
                      " clients, each holding a bot");
            net::closeSocket(accepted.socket);
            continue;
        }
        admit(std::move(accepted), now);
    }
}

void Server::resumeAccepting(Clock::time_point now) {
    if (!acceptingAgainAt_ || now < *acceptingAgainAt_) return;
    acceptingAgainAt_.reset();
    if (listener_ != net::kNoSocket) poller_.change(listener_, kListenerKey, net::Poller::Interest::Read);
}

bool Server::makeRoom(Clock::time_point now) {
    // The one silent for longest: quiet connections go first, and a
    // newcomer, heard from just now, is not pushed out by the next one
    // before it has had its turn.
    Client* leaving = nullptr;
    for (auto& [id, client] : clients_) {
        if (client.stage == ClientStage::Gone || game_.holdsAnyBot(id)) continue;
        if (!leaving || client.lastHeard < leaving->lastHeard) leaving = &client;
    }
    if (!leaving) return false;
    char silent[32];
    std::snprintf(silent, sizeof silent, "%.1f s", std::chrono::duration<double>(now - leaving->lastHeard).count());
    finish(*leaving, std::string("dropped to make room: holds no bot, silent for longest (") + silent + ")");
    return true;
}

void Server::admit(net::Accepted accepted, Clock::time_point now) {
    const ClientId id = nextClientId_;
    if (!poller_.add(accepted.socket, clientKey(id), net::Poller::Interest::Read)) {
        log_.line("refused a connection from " + accepted.peer + ": cannot watch one more connection");
        return net::closeSocket(accepted.socket);
    }
    ++nextClientId_;
    Client& client = clients_[id];
    client.id = id;
    client.socket = accepted.socket;
    client.address = accepted.peer.substr(0, accepted.peer.rfind(':'));
    client.deadline = now + kLoginLimit;
    client.lastHeard = now;
    client.out.resize(wire::kReplyFixedSize);  // enough for every reply without video
    client.outLength = wire::kGreetingSize;
    wire::writeGreeting(client.out.data());
    log_.line(clientName(id) + " connected from " + accepted.peer);
    flush(client, now);
}

void Server::flush(Client& client, Clock::time_point now) {
    if (now < client.stalledUntil && client.sending()) {
        // Held back by the control channel: not watched until its time, and
        // the time to take the reply runs from then.
        stalled_.insert(client.id);
        client.deadline = std::max(client.deadline, client.stalledUntil + kIdleLimit);
        if (client.interest != net::Poller::Interest::Nothing) {
            client.interest = net::Poller::Interest::Nothing;
            poller_.change(client.socket, clientKey(client.id), client.interest);
        }
        return;
    }
    while (client.sending()) {
        const std::ptrdiff_t sent =
            net::sendSome(client.socket, client.out.data() + client.sent, client.outLength - client.sent);
        if (sent == net::kWouldBlock) return watch(client);
        if (sent <= 0) return finish(client, "dropped: connection lost while sending");
        client.sent += static_cast<std::size_t>(sent);
    }
    if (client.lastReply) {
        // Let the last reply arrive before the connection closes: stop
        // sending, then wait briefly for the client to close its end.
        net::endSending(client.socket);
        client.stage = ClientStage::Leaving;
        client.deadline = now + std::chrono::seconds(1);
    } else if (client.stage == ClientStage::Connecting) {
        client.stage = ClientStage::LoggingIn;  // the greeting is out
    } else if (client.stage == ClientStage::Playing) {
        client.deadline = now + kIdleLimit;
        game_.replySent(client.id, Clock::now());
    }
    watch(client);
}

void Server::watch(Client& client) {
    const auto wanted = client.sending() ? net::Poller::Interest::Write : net::Poller::Interest::Read;
    if (wanted == client.interest) return;
    client.interest = wanted;
    poller_.change(client.socket, clientKey(client.id), wanted);
}

void Server::readFrom(Client& client, Clock::time_point now) {
    if (client.stage == ClientStage::Leaving) {
        std::uint8_t discard[4096];
        std::ptrdiff_t got = net::kWouldBlock;
        for (int i = 0; i < kDiscardReadsPerRound; ++i)
            if ((got = net::receiveSome(client.socket, discard, sizeof discard)) <= 0) break;
        if (got == net::kClosed || got == net::kFailed) finish(client, "after its last reply");
        return;
    }
    // Exactly the bytes of the packet still missing: never more than one
    // packet is read ahead of its reply.
    const std::ptrdiff_t got =
        net::receiveSome(client.socket, client.in.data() + client.have, client.expected() - client.have);
    if (got == net::kWouldBlock) return;
    if (got == net::kClosed) return finish(client, "closed the connection");
    if (got < 0) return finish(client, "dropped: connection lost");
    client.have += static_cast<std::size_t>(got);
    if (client.have >= 2) {
        const std::uint16_t length = wire::loadU16(client.in.data());
        if (length != client.expected())
            return finish(client, "dropped: sent a packet of length " + std::to_string(length) + " where " +
                                      std::to_string(client.expected()) + " belongs");
    }
    if (client.have < client.expected()) return;
    client.have = 0;
    client.lastHeard = now;
    if (client.loggingIn()) {
        game_.login(client.id, client.address, client.in.data(), now);
        client.stage = ClientStage::Playing;
        client.deadline = now + kIdleLimit;
        return;
    }
    client.awaitingReply = true;
    game_.command(client.id, client.in.data(), now);
    if (!client.awaitingReply || client.stage != ClientStage::Playing) return;
    // The reply waits for the step: the client waits for us, not we for it,
    // and nothing more is read from it until its reply has gone.
    client.deadline = Clock::time_point::max();
    client.interest = net::Poller::Interest::Nothing;
    poller_.change(client.socket, clientKey(client.id), client.interest);
}

void Server::sendReply(ClientId id, const std::uint8_t* reply, std::size_t length, bool last) {
    Client& client = clients_.at(id);
    if (client.out.size() < length) client.out.resize(wire::kReplyMaxSize);
    std::copy(reply, reply + length, client.out.begin());
    client.outLength = length;
    client.sent = 0;
    client.awaitingReply = false;
    client.lastReply = last;
    const Clock::time_point now = Clock::now();
    client.deadline = now + kIdleLimit;
    flush(client, now);
}

void Server::beginShutdown(Clock::time_point now) {
    shuttingDown_ = true;
    shutdownDeadline_ = now + kShutdownLimit;
    poller_.remove(listener_);
    net::closeSocket(listener_);
    listener_ = net::kNoSocket;
    acceptingAgainAt_.reset();
    log_.line("shutting down: status 1 to every client");
    game_.shutDown();
    for (auto& [id, client] : clients_) {
        if (client.loggingIn()) finish(client, "dropped: server stopping before its login");
        else if (client.stage == ClientStage::Playing) client.deadline = std::min(client.deadline, shutdownDeadline_);
    }
}

void Server::finish(Client& client, const std::string& why) {
    if (client.stage == ClientStage::Gone) return;
    stalled_.erase(client.id);
    poller_.remove(client.socket);
    net::closeSocket(client.socket);
    client.socket = net::kNoSocket;
    client.stage = ClientStage::Gone;
    finished_.push_back(client.id);
    game_.leave(client.id, why);
}

void Server::releaseStalled(Clock::time_point now) {
    for (auto it = stalled_.begin(); it != stalled_.end();) {
        Client& client = clients_.at(*it);
        if (now < client.stalledUntil) {
            ++it;
            continue;
        }
        it = stalled_.erase(it);
        flush(client, now);
    }
}

void Server::holdReplies(ClientId id, Clock::time_point until) {
    Client& client = clients_.at(id);
    client.stalledUntil = until;
    client.deadline = std::max(client.deadline, client.stalledUntil + kIdleLimit);
}

void Server::disconnect(ClientId id, const std::string& why) { finish(clients_.at(id), why); }
