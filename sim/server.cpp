#include "sim/server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/reply.h"
#include "sim/video_sender.h"

namespace {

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
    std::array<std::uint8_t, wire::kLoginSize> in{};  // the packet being received
    std::size_t have = 0;
    std::vector<std::uint8_t> out;  // the greeting or reply being sent
    std::size_t sent = 0;
    Clock::time_point deadline{};
    std::uint64_t cycles = 0;
    std::unique_ptr<VideoSender> video;
    bool lastReply = false;  // close once the pending reply is out

    bool sending() const { return sent < out.size(); }
    std::size_t expected() const { return phase == Phase::Login ? wire::kLoginSize : wire::kCommandSize; }
};

Server::Server(const ServerOptions& options, EventLog& log)
    : options_(options), log_(log), motionLog_(log), listener_(net::listenLoopback(options.port)) {
    port_ = net::localPort(listener_);
    log_.line("listening on 127.0.0.1:" + std::to_string(port_) +
              (options_.lockstep ? " (lock-step: one step per exchange of the first client)" : " (real time)"));
}

Server::~Server() {
    for (Client& client : clients_) net::closeSocket(client.socket);
    net::closeSocket(listener_);
}

void Server::stop() noexcept {
    stopRequested_.store(true);
    wakeup_.wake();
}

void Server::run() {
    nextTick_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(physics::kStepSeconds));
    for (;;) {
        const Clock::time_point before = Clock::now();
        if (shuttingDown_ && (clients_.empty() || before >= shutdownDeadline_)) break;

        watches_.clear();
        watches_.push_back({wakeup_.readEnd(), true, false});
        if (listener_ != net::kNoSocket) watches_.push_back({listener_, true, false});
        for (const Client& client : clients_)
            watches_.push_back({client.socket, !client.sending(), client.sending()});
        net::waitForSockets(watches_, waitLimitMs(before));
        const Clock::time_point now = Clock::now();

        // The clients watched are the first ones in the list, in order;
        // clients accepted below come after them.
        std::size_t index = 0;
        if (watches_[index++].readable) wakeup_.drain();
        const bool listenerReady = listener_ != net::kNoSocket && watches_[index++].readable;
        if (stopRequested_.load() && !shuttingDown_) beginShutdown(now);
        auto client = clients_.begin();
        for (; index < watches_.size(); ++index, ++client) {
            if (client->phase == Client::Phase::Gone) continue;
            if (watches_[index].writable && client->sending()) flush(*client, now);
            else if (watches_[index].readable && !client->sending()) readFrom(*client, now);
        }
        if (listenerReady && listener_ != net::kNoSocket) acceptClients(now);

        for (Client& late : clients_) {
            if (late.phase == Client::Phase::Gone || now < late.deadline) continue;
            if (late.phase == Client::Phase::Closing) finish(late, "after its last reply");
            else if (late.phase == Client::Phase::Login) finish(late, "dropped: no login in time");
            else finish(late, shuttingDown_ ? "no command before the shut-down" : "dropped: silent too long");
        }
        clients_.remove_if([](const Client& client) { return client.phase == Client::Phase::Gone; });

        if (!options_.lockstep && !shuttingDown_) {
            // A late wake-up catches up a few steps, never an unbounded number.
            const auto step = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(physics::kStepSeconds));
            for (int caughtUp = 0; now >= nextTick_ && caughtUp < 10; ++caughtUp) {
                stepWorld();
                nextTick_ += step;
            }
            if (now >= nextTick_) nextTick_ = now + step;
        }
    }
    for (Client& client : clients_) finish(client, "server stopped");
    clients_.clear();
    log_.line("stopped");
}

int Server::waitLimitMs(Clock::time_point now) const {
    Clock::time_point until = now + std::chrono::seconds(1);
    if (!options_.lockstep && !shuttingDown_) until = std::min(until, nextTick_);
    if (shuttingDown_) until = std::min(until, shutdownDeadline_);
    for (const Client& client : clients_) until = std::min(until, client.deadline);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::max<long long>(0, wait + 1));  // +1: do not wake just before the moment
}

void Server::acceptClients(Clock::time_point now) {
    for (;;) {
        std::string peer;
        const net::socket_t socket = net::acceptClient(listener_, peer);
        if (socket == net::kNoSocket) return;
        if (clients_.size() >= kMaxClients) {
            log_.line("refused a connection from " + peer + ": already " + std::to_string(kMaxClients) + " clients");
            net::closeSocket(socket);
            continue;
        }
        Client& client = clients_.emplace_back();
        client.id = nextClientId_++;
        client.socket = socket;
        client.name = "client " + std::to_string(client.id);
        client.deadline = now + kLoginLimit;
        client.out.reserve(wire::kReplyMaxSize);
        client.out.assign(wire::kGreetingSize, 0);
        std::uint8_t* greeting = client.out.data();
        wire::storeU16(greeting, static_cast<std::uint16_t>(wire::kGreetingSize));
        std::copy(std::begin(wire::kMagic), std::end(wire::kMagic), greeting + offsetof(wire::GreetingPacket, magic));
        wire::storeU16(greeting + offsetof(wire::GreetingPacket, version), wire::kProtocolVersion);
        log_.line(client.name + " connected from " + peer);
        flush(client, now);
    }
}

void Server::flush(Client& client, Clock::time_point now) {
    while (client.sending()) {
        const long sent = net::sendSome(client.socket, client.out.data() + client.sent, client.out.size() - client.sent);
        if (sent == net::kWouldBlock) return;
        if (sent <= 0) return finish(client, "dropped: connection lost while sending");
        client.sent += static_cast<std::size_t>(sent);
    }
    if (client.lastReply) {
        // Let the last reply arrive before the connection closes: stop
        // sending, then wait briefly for the client to close its end.
        net::endSending(client.socket);
        client.phase = Client::Phase::Closing;
        client.deadline = now + std::chrono::seconds(1);
        return;
    }
    if (client.phase == Client::Phase::Active) client.deadline = now + kIdleLimit;
}

void Server::readFrom(Client& client, Clock::time_point now) {
    if (client.phase == Client::Phase::Closing) {
        std::uint8_t discard[256];
        long got;
        while ((got = net::receiveSome(client.socket, discard, sizeof discard)) > 0) {
        }
        if (got != net::kWouldBlock) finish(client, "after its last reply");
        return;
    }
    // Exactly the bytes of the packet still missing: never more than one
    // packet is read ahead of its reply.
    const long got = net::receiveSome(client.socket, client.in.data() + client.have, client.expected() - client.have);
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
            client.video = std::make_unique<VideoSender>();
        } catch (const std::exception& error) {
            log_.line(client.name + " refused video: " + error.what());
            return wire::status::kVideoUnavailable;
        }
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
        for (const Client& client : clients_)
            if (client.id == *driver) return client.cycles;
        return 0;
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
    for (const Client& other : clients_)
        if (other.phase == Client::Phase::Active) return &other == &client;
    return false;
}

const Picture& Server::videoPicture() {
    if (!videoRenderer_) videoRenderer_ = std::make_unique<Renderer>(video::kWidth, video::kHeight);
    if (videoPictureStep_ != world_.steps()) {
        videoRenderer_->render(world_);
        videoPictureStep_ = world_.steps();
    }
    return videoRenderer_->picture();
}

void Server::queueReply(Client& client, std::uint8_t status, Clock::time_point now) {
    client.out.resize(wire::kReplyMaxSize);
    std::uint8_t type = 0;
    std::size_t payloadLength = 0;
    if (client.video && !client.lastReply)
        type = client.video->nextPayload(videoPicture(), world_.steps(), client.out.data() + wire::kReplyPayloadOffset,
                                         payloadLength);
    writeReplyHeader(client.out.data(), world_, status, type, payloadLength);
    client.out.resize(wire::kReplyFixedSize + payloadLength);
    client.sent = 0;
    client.deadline = now + kIdleLimit;
    flush(client, now);
}

void Server::beginShutdown(Clock::time_point now) {
    shuttingDown_ = true;
    shutdownDeadline_ = now + kShutdownLimit;
    net::closeSocket(listener_);
    listener_ = net::kNoSocket;
    log_.line("shutting down: status 1 to every client");
    for (Client& client : clients_) {
        if (client.phase == Client::Phase::Login) finish(client, "dropped: server stopping before its login");
        else if (client.phase == Client::Phase::Active) client.deadline = std::min(client.deadline, shutdownDeadline_);
    }
}

void Server::finish(Client& client, const std::string& why) {
    if (client.phase == Client::Phase::Gone) return;
    net::closeSocket(client.socket);
    client.socket = net::kNoSocket;
    client.phase = Client::Phase::Gone;
    std::string text = client.name + " out (" + why + ") after " + std::to_string(client.cycles) + " cycles";
    const std::vector<std::size_t> freed = sessions_.leave(client.id);
    if (!freed.empty()) text += "; bots freed:";
    for (std::size_t bot : freed) text += ' ' + std::to_string(bot);
    log_.line(text);
    applyDriveBytes();
}
