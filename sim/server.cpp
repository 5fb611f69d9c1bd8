#include "sim/server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "sim/reply.h"

namespace {

// Poller keys: a client's id, or one of these.
constexpr std::uint64_t kWakeupKey = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kListenerKey = kWakeupKey - 1;

constexpr auto kAcceptPause = std::chrono::milliseconds(100);  // when out of descriptors
constexpr int kDiscardReadsPerRound = 4;                        // from a client whose last reply is out

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

struct Server::Client {
    enum class Phase { Login, Active, Closing, Gone };

    ClientId id = 0;
    net::socket_t socket = net::kNoSocket;
    std::string name;  // for the log
    Phase phase = Phase::Login;
    net::Poller::Interest interest = net::Poller::Interest::Read;
    std::array<std::uint8_t, wire::kLoginSize> in{};  // the packet being received
    std::size_t have = 0;
    std::vector<std::uint8_t> out;  // room for the greeting or reply being sent; grows, never shrinks
    std::size_t outLength = 0;
    std::size_t sent = 0;
    Clock::time_point deadline{};
    Clock::time_point lastHeard{};  // when it connected or its last packet arrived
    std::uint64_t cycles = 0;
    std::unique_ptr<VideoSender> video;
    bool lastReply = false;  // close once the pending reply is out

    bool sending() const { return sent < outLength; }
    std::size_t expected() const { return phase == Phase::Login ? wire::kLoginSize : wire::kCommandSize; }
};

Server::Server(const ServerOptions& options, EventLog& log)
    : options_(options),
      log_(log),
      motionLog_(log),
      maxClients_(std::clamp(net::raiseDescriptorLimit(), kDescriptorsKept + 1, kMaxClients + kDescriptorsKept) -
                  kDescriptorsKept),
      listener_(net::listenOn(options.port)) {
    port_ = net::localPort(listener_);
    if (!poller_.add(wakeup_.readEnd(), kWakeupKey, net::Poller::Interest::Read) ||
        !poller_.add(listener_, kListenerKey, net::Poller::Interest::Read)) {
        net::closeSocket(listener_);
        throw std::runtime_error("cannot wait on the listening socket");
    }
    log_.line("listening on 127.0.0.1:" + std::to_string(port_) +
              (options_.lockstep ? " (lock-step: one step per exchange of the first client)" : " (real time)"));
    log_.line("room for " + std::to_string(maxClients_) + " clients");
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
    const auto step =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(physics::kStepSeconds));
    nextTick_ = Clock::now() + step;
    for (;;) {
        const Clock::time_point before = Clock::now();
        if (shuttingDown_ && (clients_.empty() || before >= shutdownDeadline_)) break;

        poller_.wait(events_, kEventsPerRound, waitLimitMs(before));
        const Clock::time_point now = Clock::now();

        bool listenerReady = false;
        for (const net::Poller::Event& event : events_) {
            if (event.key == kWakeupKey) wakeup_.drain();
            else if (event.key == kListenerKey) listenerReady = true;
        }
        if (stopRequested_.load() && !shuttingDown_) beginShutdown(now);
        serveReady(now);
        if (listenerReady && listener_ != net::kNoSocket) acceptClients(now);
        resumeAccepting(now);
        if (now >= nextSweep_) {
            checkDeadlines(now);
            nextSweep_ = now + kDeadlineSweep;
        }
        removeFinished();

        if (!options_.lockstep && !shuttingDown_) {
            // A late wake-up catches up a few steps, never an unbounded number.
            for (int caughtUp = 0; now >= nextTick_ && caughtUp < 10; ++caughtUp) {
                stepWorld();
                nextTick_ += step;
            }
            if (now >= nextTick_) nextTick_ = now + step;
        }
    }
    for (auto& [id, client] : clients_) finish(client, "server stopped");
    clients_.clear();
    finished_.clear();
    log_.line("stopped");
}

int Server::waitLimitMs(Clock::time_point now) const {
    Clock::time_point until = std::min(now + std::chrono::seconds(1), nextSweep_);
    if (!options_.lockstep && !shuttingDown_) until = std::min(until, nextTick_);
    if (shuttingDown_) until = std::min(until, shutdownDeadline_);
    if (acceptingAgainAt_) until = std::min(until, *acceptingAgainAt_);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::max<long long>(0, wait + 1));  // +1: do not wake just before the moment
}

void Server::serveReady(Clock::time_point now) {
    ready_.clear();
    for (const net::Poller::Event& event : events_) {
        if (event.key == kWakeupKey || event.key == kListenerKey) continue;
        const auto found = clients_.find(static_cast<ClientId>(event.key));
        if (found != clients_.end() && found->second.phase != Client::Phase::Gone)
            ready_.push_back({&found->second, event.readable, event.writable});
    }
    // Those heard from longest ago first: a client that pauses between its
    // exchanges does not wait behind those that never pause.
    std::sort(ready_.begin(), ready_.end(),
              [](const Ready& a, const Ready& b) { return a.client->lastHeard < b.client->lastHeard; });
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
    for (const ClientId id : finished_) clients_.erase(id);
    finished_.clear();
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
        if (client.phase == Client::Phase::Gone || sessions_.holdsAnyBot(id)) continue;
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
    client.deadline = now + kLoginLimit;
    client.lastHeard = now;
    client.out.resize(wire::kReplyFixedSize);  // enough for every reply without video
    client.outLength = wire::kGreetingSize;
    std::uint8_t* greeting = client.out.data();
    wire::storeU16(greeting, static_cast<std::uint16_t>(wire::kGreetingSize));
    std::copy(std::begin(wire::kMagic), std::end(wire::kMagic), greeting + offsetof(wire::GreetingPacket, magic));
    wire::storeU16(greeting + offsetof(wire::GreetingPacket, version), wire::kProtocolVersion);
    log_.line(client.name + " connected from " + accepted.peer);
    flush(client, now);
}

void Server::flush(Client& client, Clock::time_point now) {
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
    if (client.phase == Client::Phase::Login) handleLogin(client, now);
    else handleCommand(client, now);
}

void Server::handleLogin(Client& client, Clock::time_point now) {
    wire::LoginPacket login;
    std::memcpy(&login, client.in.data(), sizeof login);
    const std::string team = printable(login.teamName, sizeof login.teamName);
    const std::string student = printable(login.studentNumber, sizeof login.studentNumber);
    const bool referee = login.teamName[0] == '\0' &&
                         std::string(login.studentNumber, strnlen(login.studentNumber, sizeof login.studentNumber)) ==
                             "Referee";
    sessions_.join(client.id, referee);
    client.phase = Client::Phase::Active;
    client.deadline = now + kIdleLimit;
    log_.line(client.name + (referee ? " logged in as referee" : " logged in: team \"" + team + "\", student \"" + student + "\""));
}

void Server::handleCommand(Client& client, Clock::time_point now) {
    wire::CommandPacket command;
    std::memcpy(&command, client.in.data(), sizeof command);
    ++client.cycles;
    if (shuttingDown_) {
        client.lastReply = true;
        return queueReply(client, wire::status::kShutdown, now);
    }
    sessions_.setDriveBytes(client.id, command.driveBytes);
    const std::uint8_t status = answerRequest(client, command.requestCode);
    applyDriveBytes();
    if (options_.lockstep && isFirstClient(client)) stepWorld();
    queueReply(client, status, now);
}

std::uint8_t Server::answerRequest(Client& client, std::uint8_t code) {
    if (code == wire::kRequestVideo) {
        try {
            if (!videoFeed_) videoFeed_ = std::make_unique<VideoFeed>();
        } catch (const std::exception& error) {
            log_.line(client.name + " refused video: " + error.what());
            return wire::status::kVideoUnavailable;
        }
        client.video = std::make_unique<VideoSender>(*videoFeed_);
        log_.line(client.name + " started video " + std::to_string(video::kWidth) + "x" + std::to_string(video::kHeight));
        return wire::status::kVideoStarted;
    }
    const std::uint8_t status = sessions_.request(client.id, code);
    const bool take = code >= wire::kRequestBotBase && code < wire::kReleaseBotBase;
    const std::size_t botIndex = take ? code - wire::kRequestBotBase : code - wire::kReleaseBotBase;
    const std::string bot = std::to_string(botIndex);
    switch (status) {
        case wire::status::kBotGranted: log_.line(client.name + " granted bot " + bot); break;
        case wire::status::kBotHeldByOther:
            log_.line(client.name + " refused bot " + bot + ": held by client " + std::to_string(*sessions_.holder(botIndex)));
            break;
        case wire::status::kBotReleased: log_.line(client.name + " released bot " + bot); break;
        case wire::status::kNotHolder: log_.line(client.name + " refused release of bot " + bot + ": not its holder"); break;
        case wire::status::kUnknownRequest: log_.line(client.name + " sent unknown request " + hexByte(code)); break;
        default: break;
    }
    return status;
}

void Server::applyDriveBytes() {
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) world_.setDriveByte(bot, sessions_.effectiveDriveByte(bot));
    motionLog_.update(world_, [this](std::size_t bot) -> std::uint64_t {
        const std::optional<ClientId> driver = sessions_.driver(bot);
        if (!driver) return 0;
        const auto found = clients_.find(*driver);
        return found == clients_.end() ? 0 : found->second.cycles;
    });
}

void Server::stepWorld() {
    world_.step();
    if (options_.trace && world_.steps() % kTraceSteps == 0) {
        std::string text = "step " + std::to_string(world_.steps()) + ":";
        char item[64];
        for (std::size_t i = 0; i < wire::kBotCount; ++i) {
            const Bot& bot = world_.bot(i);
            std::snprintf(item, sizeof item, " bot%zu (%.0f, %.0f, %.2f)", i, bot.position.x, bot.position.y, bot.heading);
            text += item;
        }
        std::snprintf(item, sizeof item, " ball (%.0f, %.0f)", world_.ball().position.x, world_.ball().position.y);
        log_.line(text + item);
    }
    if (stepObserver_) stepObserver_(world_);
}

bool Server::isFirstClient(const Client& client) const {
    for (const auto& [id, other] : clients_)
        if (other.phase == Client::Phase::Active) return &other == &client;
    return false;
}

const Picture& Server::videoPicture() {
    if (!videoRenderer_) videoRenderer_ = std::make_unique<Renderer>(video::kWidth, video::kHeight);
    return videoRenderer_->render(world_);
}

void Server::queueReply(Client& client, std::uint8_t status, Clock::time_point now) {
    std::uint8_t type = 0;
    std::size_t payloadLength = 0;
    if (client.video && !client.lastReply) {
        if (client.out.size() < wire::kReplyMaxSize) client.out.resize(wire::kReplyMaxSize);
        type = client.video->nextPayload(world_.steps(), [this]() -> const Picture& { return videoPicture(); },
                                         client.out.data() + wire::kReplyPayloadOffset, payloadLength);
    }
    writeReplyHeader(client.out.data(), world_, status, type, payloadLength);
    client.outLength = wire::kReplyFixedSize + payloadLength;
    client.sent = 0;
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
    for (auto& [id, client] : clients_) {
        if (client.phase == Client::Phase::Login) finish(client, "dropped: server stopping before its login");
        else if (client.phase == Client::Phase::Active) client.deadline = std::min(client.deadline, shutdownDeadline_);
    }
}

void Server::finish(Client& client, const std::string& why) {
    if (client.phase == Client::Phase::Gone) return;
    poller_.remove(client.socket);
    net::closeSocket(client.socket);
    client.socket = net::kNoSocket;
    client.phase = Client::Phase::Gone;
    client.video.reset();
    finished_.push_back(client.id);
    std::string text = client.name + " out (" + why + ") after " + std::to_string(client.cycles) + " cycles";
    const std::vector<std::size_t> freed = sessions_.leave(client.id);
    if (!freed.empty()) text += "; bots freed:";
    for (std::size_t bot : freed) text += ' ' + std::to_string(bot);
    log_.line(text);
    applyDriveBytes();
}
