#include "sim/transport/server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "protocol/packets.h"

namespace {

// Poller keys: a client's id, or one of these.
constexpr std::uint64_t kWakeupKey = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kListenerKey = kWakeupKey - 1;
constexpr std::uint64_t kControlListenerKey = kWakeupKey - 2;
constexpr std::uint64_t kControlKeyBase = std::uint64_t{1} << 62;  // plus the control connection's number
constexpr std::size_t kMaxControlOutput = 1 << 20;  // bytes of answers a control connection has not read

constexpr auto kAcceptPause = std::chrono::milliseconds(100);  // when out of descriptors
constexpr int kDiscardReadsPerRound = 4;                        // from a client whose last reply is out

}  // namespace

struct Server::Client {
    enum class Phase { Login, Active, Closing, Gone };

    ClientId id = 0;
    net::socket_t socket = net::kNoSocket;
    std::string name;  // for the log
    std::string address;  // where it connected from, without the port
    Phase phase = Phase::Login;
    net::Poller::Interest interest = net::Poller::Interest::Read;
    std::array<std::uint8_t, wire::kLoginSize> in{};  // the packet being received
    std::size_t have = 0;
    std::vector<std::uint8_t> out;  // room for the greeting or reply being sent; grows, never shrinks
    std::size_t outLength = 0;
    std::size_t sent = 0;
    Clock::time_point deadline{};
    Clock::time_point lastHeard{};  // when it connected or its last packet arrived
    bool awaitingReply = false;  // its command is with the game, which answers after the step
    bool lastReply = false;  // close once the pending reply is out
    Clock::time_point stalledUntil{};  // its replies wait until then (the control channel's stall)
    std::optional<Clock::time_point> commandRead;  // of the command whose reply is being sent
    std::optional<Clock::time_point> lastCommand;
    std::chrono::microseconds roundTrip{0};  // between its last two commands
    ReplyTimes replyTimes;

    bool sending() const { return sent < outLength; }
    std::size_t expected() const { return phase == Phase::Login ? wire::kLoginSize : wire::kCommandSize; }
};

struct Server::ControlConnection {
    net::socket_t socket = net::kNoSocket;
    Clock::time_point lastHeard{};  // when it connected or its last request line ended
    std::optional<Clock::time_point> lineStarted;  // the first byte of the line not yet ended
    std::string in;
    std::string out;
    // A "step" in progress: its answer, and every line after it, wait until
    // the last of its steps has run.
    std::uint64_t stepsLeft = 0;
    std::string answerAfterSteps;
    net::Poller::Interest interest = net::Poller::Interest::Read;
};

Server::Server(const ServerOptions& options, EventLog& log)
    : options_(options),
      log_(log),
      maxClients_(std::clamp(net::raiseDescriptorLimit(), kDescriptorsKept + 1, kMaxClients + kDescriptorsKept) -
                  kDescriptorsKept),
      listener_(net::listenOn(options.port, options.address)),
      game_(options, log, *this) {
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
    if (options_.controlPort) {
        try {
            controlListener_ = net::listenOn(*options_.controlPort);
        } catch (const std::runtime_error&) {
            net::closeSocket(listener_);  // no destructor runs for a server that was never made
            throw;
        }
        controlPort_ = net::localPort(controlListener_);
        if (!poller_.add(controlListener_, kControlListenerKey, net::Poller::Interest::Read)) {
            net::closeSocket(controlListener_);
            net::closeSocket(listener_);
            throw std::runtime_error("cannot wait on the control socket");
        }
        log_.line("control channel on 127.0.0.1:" + std::to_string(controlPort_));
    }
}

Server::~Server() {
    for (auto& [id, client] : clients_) net::closeSocket(client.socket);
    for (auto& [id, control] : controls_) net::closeSocket(control.socket);
    net::closeSocket(controlListener_);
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
            else if (event.key == kControlListenerKey) acceptControl(now);
            else if (event.key >= kControlKeyBase)
                serveControl(event.key - kControlKeyBase, event.readable, event.writable, now);
        }
        if (stopRequested_.load() && !shuttingDown_) beginShutdown(now);
        inbox_.answerAll([this](const std::string& line) { return answerAsked(line); });
        serveReady(now);
        releaseStalled(now);
        if (listenerReady && listener_ != net::kNoSocket) acceptClients(now);
        resumeAccepting(now);
        if (now >= nextSweep_) {
            checkDeadlines(now);
            checkControlDeadlines(now);
            nextSweep_ = now + kDeadlineSweep;
        }
        removeFinished();
        game_.advance(now);
        if (!shuttingDown_) runStepSlice(now);
        if (roundObserver_) roundObserver_();
    }
    inbox_.close();
    for (auto& [id, client] : clients_) finish(client, "server stopped");
    clients_.clear();
    finished_.clear();
    log_.line("stopped");
}

int Server::waitLimitMs(Clock::time_point now) const {
    if (stepping() && !shuttingDown_) return 0;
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
        if (event.key == kWakeupKey || event.key == kListenerKey || event.key == kControlListenerKey ||
            event.key >= kControlKeyBase)
            continue;
        const auto found = clients_.find(static_cast<ClientId>(event.key));
        if (found != clients_.end() && found->second.phase != Client::Phase::Gone)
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
    mostVideoServedInARound_ =
        std::max(mostVideoServedInARound_, static_cast<std::size_t>(ready_.end() - firstVideo));
    for (const Ready& ready : ready_) {
        Client& client = *ready.client;  // only the client served can leave in its turn
        if (ready.writable && client.sending()) flush(client, now);
        else if (ready.readable && !client.sending()) readFrom(client, now);
    }
}

void Server::checkDeadlines(Clock::time_point now) {
    for (auto& [id, client] : clients_) {
        if (client.phase == Client::Phase::Gone || now < client.deadline) continue;
        if (client.phase == Client::Phase::Closing) finish(client, "after its last reply");
        else if (client.phase == Client::Phase::Login) finish(client, "dropped: no login in time");
        else finish(client, shuttingDown_ ? "no command before the shut-down" : "dropped: silent too long");
    }
}

void Server::removeFinished() {
    if (finished_.empty()) return;
    for (const ClientId id : finished_) clients_.erase(id);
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
        if (client.phase == Client::Phase::Gone || game_.holdsAnyBot(id)) continue;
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
    if (!poller_.add(accepted.socket, static_cast<std::uint64_t>(id), net::Poller::Interest::Read)) {
        log_.line("refused a connection from " + accepted.peer + ": cannot watch one more connection");
        return net::closeSocket(accepted.socket);
    }
    ++nextClientId_;
    Client& client = clients_[id];
    client.id = id;
    client.socket = accepted.socket;
    client.name = "client " + std::to_string(id);
    client.address = accepted.peer.substr(0, accepted.peer.rfind(':'));
    client.deadline = now + kLoginLimit;
    client.lastHeard = now;
    client.out.resize(wire::kReplyFixedSize);  // enough for every reply without video
    client.outLength = wire::kGreetingSize;
    wire::writeGreeting(client.out.data());
    log_.line(client.name + " connected from " + accepted.peer);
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
            poller_.change(client.socket, static_cast<std::uint64_t>(client.id), client.interest);
        }
        return;
    }
    while (client.sending()) {
        const std::ptrdiff_t sent = net::sendSome(client.socket, client.out.data() + client.sent, client.outLength - client.sent);
        if (sent == net::kWouldBlock) return watch(client);
        if (sent <= 0) return finish(client, "dropped: connection lost while sending");
        client.sent += static_cast<std::size_t>(sent);
    }
    if (client.lastReply) {
        // Let the last reply arrive before the connection closes: stop
        // sending, then wait briefly for the client to close its end.
        net::endSending(client.socket);
        client.phase = Client::Phase::Closing;
        client.deadline = now + std::chrono::seconds(1);
    } else if (client.phase == Client::Phase::Active) {
        client.deadline = now + kIdleLimit;
        if (client.commandRead)
            client.replyTimes.record(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *client.commandRead));
        client.commandRead.reset();
    }
    watch(client);
}

void Server::watch(Client& client) {
    const auto wanted = client.sending() ? net::Poller::Interest::Write : net::Poller::Interest::Read;
    if (wanted == client.interest) return;
    client.interest = wanted;
    poller_.change(client.socket, static_cast<std::uint64_t>(client.id), wanted);
}

void Server::readFrom(Client& client, Clock::time_point now) {
    if (client.phase == Client::Phase::Closing) {
        std::uint8_t discard[4096];
        std::ptrdiff_t got = net::kWouldBlock;
        for (int i = 0; i < kDiscardReadsPerRound; ++i)
            if ((got = net::receiveSome(client.socket, discard, sizeof discard)) <= 0) break;
        if (got == net::kClosed || got == net::kFailed) finish(client, "after its last reply");
        return;
    }
    // Exactly the bytes of the packet still missing: never more than one
    // packet is read ahead of its reply.
    const std::ptrdiff_t got = net::receiveSome(client.socket, client.in.data() + client.have, client.expected() - client.have);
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
    if (client.phase == Client::Phase::Login) {
        game_.login(client.id, client.address, client.in.data(), now);
        client.phase = Client::Phase::Active;
        client.deadline = now + kIdleLimit;
        return;
    }
    client.commandRead = now;
    if (client.lastCommand) client.roundTrip = std::chrono::duration_cast<std::chrono::microseconds>(now - *client.lastCommand);
    client.lastCommand = now;
    client.awaitingReply = true;
    game_.command(client.id, client.in.data(), now);
    if (!client.awaitingReply || client.phase != Client::Phase::Active) return;
    // The reply waits for the step: the client waits for us, not we for it,
    // and nothing more is read from it until its reply has gone.
    client.deadline = Clock::time_point::max();
    client.interest = net::Poller::Interest::Nothing;
    poller_.change(client.socket, static_cast<std::uint64_t>(client.id), client.interest);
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
        if (client.phase == Client::Phase::Login) finish(client, "dropped: server stopping before its login");
        else if (client.phase == Client::Phase::Active) client.deadline = std::min(client.deadline, shutdownDeadline_);
    }
}

void Server::finish(Client& client, const std::string& why) {
    if (client.phase == Client::Phase::Gone) return;
    stalled_.erase(client.id);
    poller_.remove(client.socket);
    net::closeSocket(client.socket);
    client.socket = net::kNoSocket;
    client.phase = Client::Phase::Gone;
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

void Server::acceptControl(Clock::time_point now) {
    for (;;) {
        net::Accepted accepted = net::acceptClient(controlListener_, net::Mode::NonBlocking);
        if (accepted.socket == net::kNoSocket) return;
        if (controls_.size() >= control::kMaxConnections) makeControlRoom(now);
        const std::uint64_t id = nextControlId_++;
        if (!poller_.add(accepted.socket, kControlKeyBase + id, net::Poller::Interest::Read)) {
            log_.line("refused a control connection: cannot watch one more connection");
            net::closeSocket(accepted.socket);
            continue;
        }
        ControlConnection& control = controls_[id];
        control.socket = accepted.socket;
        control.lastHeard = now;
        log_.line("control connection " + std::to_string(id) + " opened");
    }
}

void Server::makeControlRoom(Clock::time_point now) {
    // As for clients: the one silent for longest goes, and a newcomer is
    // not pushed out by the next one before it has had its turn.
    auto idlest = controls_.begin();
    for (auto it = controls_.begin(); it != controls_.end(); ++it)
        if (it->second.lastHeard < idlest->second.lastHeard) idlest = it;
    char silent[32];
    std::snprintf(silent, sizeof silent, "%.1f s", std::chrono::duration<double>(now - idlest->second.lastHeard).count());
    closeControl(idlest->first, std::string("to make room: silent for longest (") + silent + ")");
}

void Server::serveControl(std::uint64_t id, bool readable, bool writable, Clock::time_point now) {
    const auto found = controls_.find(id);
    if (found == controls_.end()) return;
    ControlConnection& control = found->second;
    if (readable && control.stepsLeft == 0) {
        std::uint8_t buffer[4096];
        const long got = net::receiveSome(control.socket, buffer, sizeof buffer);
        if (got == net::kClosed || got == net::kFailed) return closeControl(id, "by the other end");
        if (got > 0) control.in.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
        if (const char* why = answerControlLines(control, now)) return closeControl(id, why);
    }
    if (writable || !control.out.empty()) sendControl(id, control);
}

const char* Server::answerControlLines(ControlConnection& control, Clock::time_point now) {
    for (std::size_t end; control.stepsLeft == 0 && (end = control.in.find('\n')) != std::string::npos;) {
        if (end > control::kMaxLine) return "a line longer than the limit";
        const std::string line = control.in.substr(0, end);
        control.in.erase(0, end + 1);
        control.lastHeard = now;
        control.lineStarted.reset();
        std::string answer = answerControl(line, *this) + '\n';
        control.stepsLeft = std::exchange(stepsAsked_, 0);
        (control.stepsLeft ? control.answerAfterSteps : control.out) += answer;
    }
    if (control.in.empty()) control.lineStarted.reset();
    else if (!control.lineStarted) control.lineStarted = now;
    // While a step runs nothing more is read, so the lines waiting stay within one read.
    if (control.stepsLeft == 0 && control.in.size() > control::kMaxLine) return "a line longer than the limit";
    if (control.out.size() > kMaxControlOutput) return "its answers are not read";
    return nullptr;
}

void Server::sendControl(std::uint64_t id, ControlConnection& control) {
    while (!control.out.empty()) {
        const long sent = net::sendSome(control.socket, reinterpret_cast<const std::uint8_t*>(control.out.data()),
                                        control.out.size());
        if (sent == net::kWouldBlock) break;
        if (sent <= 0) return closeControl(id, "lost while sending");
        control.out.erase(0, static_cast<std::size_t>(sent));
    }
    auto wanted = net::Poller::Interest::Read;
    if (!control.out.empty()) wanted = net::Poller::Interest::Write;
    else if (control.stepsLeft > 0) wanted = net::Poller::Interest::Nothing;  // its next lines wait for the step
    if (wanted != control.interest) {
        control.interest = wanted;
        poller_.change(control.socket, kControlKeyBase + id, wanted);
    }
}

void Server::checkControlDeadlines(Clock::time_point now) {
    std::vector<std::pair<std::uint64_t, std::string>> overdue;
    for (const auto& [id, control] : controls_) {
        if (control.stepsLeft > 0) continue;  // waiting for botsim, not silent
        if (control.lineStarted && now - *control.lineStarted >= control::kLineLimit)
            overdue.emplace_back(id, "a request line not ended in time");
        else if (now - control.lastHeard >= options_.controlIdleLimit)
            overdue.emplace_back(id, "silent too long");
    }
    for (const auto& [id, why] : overdue) closeControl(id, why);
}

// One slice of the oldest control connection's step; when its last slice is
// done, its answer goes out and its next lines are answered.
void Server::runStepSlice(Clock::time_point now) {
    const auto found = std::find_if(controls_.begin(), controls_.end(),
                                    [](const auto& entry) { return entry.second.stepsLeft > 0; });
    if (found == controls_.end()) return;
    auto& [id, control] = *found;
    const std::uint64_t slice = std::min(control.stepsLeft, kStepsPerSlice);
    for (std::uint64_t i = 0; i < slice; ++i) game_.step();
    control.stepsLeft -= slice;
    if (control.stepsLeft > 0) return;
    // Its silence counts from the answer, not from the request.
    control.lastHeard = now;
    control.lineStarted.reset();
    control.out += std::exchange(control.answerAfterSteps, std::string());
    if (const char* why = answerControlLines(control, now)) return closeControl(id, why);
    sendControl(id, control);
}

std::optional<std::string> Server::ask(const std::string& line, std::chrono::milliseconds limit) {
    return inbox_.ask(line, limit, [this] { wakeup_.wake(); });
}

std::string Server::answerAsked(const std::string& line) {
    std::string answer = answerControl(line, *this);
    const std::uint64_t steps = std::exchange(stepsAsked_, 0);
    if (steps > kStepsPerSlice)
        return R"({"error":"count: at most )" + std::to_string(kStepsPerSlice) + R"( steps from here","ok":false})";
    for (std::uint64_t i = 0; i < steps; ++i) game_.step();
    return answer;
}

bool Server::stepping() const {
    return std::any_of(controls_.begin(), controls_.end(), [](const auto& entry) { return entry.second.stepsLeft > 0; });
}

void Server::closeControl(std::uint64_t id, const std::string& why) {
    const auto found = controls_.find(id);
    poller_.remove(found->second.socket);
    net::closeSocket(found->second.socket);
    controls_.erase(found);
    log_.line("control connection " + std::to_string(id) + " closed (" + why + ")");
}

Server::Client* Server::activeClient(ClientId id) {
    const auto found = clients_.find(id);
    if (found == clients_.end() || found->second.phase != Client::Phase::Active) return nullptr;
    return &found->second;
}

bool Server::stall(ClientId id, std::chrono::milliseconds time) {
    Client* client = activeClient(id);
    if (!client) return false;
    client->stalledUntil = Clock::now() + time;
    client->deadline = std::max(client->deadline, client->stalledUntil + kIdleLimit);
    log_.line(client->name + " stalled for " + std::to_string(time.count()) + " ms by the control channel");
    return true;
}

bool Server::close(ClientId id) {
    Client* client = activeClient(id);
    if (!client) return false;
    finish(*client, "closed by the control channel");
    return true;
}

bool Server::failNext(ClientId id) {
    return activeClient(id) && game_.failNext(id);
}

Snapshot Server::snapshot() const {
    Snapshot snapshot = game_.snapshot();
    for (Snapshot::Client& client : snapshot.clients) {
        const auto found = clients_.find(client.id);
        if (found == clients_.end()) continue;
        client.replyUsP99 = found->second.replyTimes.percentile99();
        client.roundTripUs = found->second.roundTrip.count();
    }
    snapshot.mostVideoServedInARound = mostVideoServedInARound_;
    return snapshot;
}
