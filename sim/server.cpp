/*
 * Serves the clients and the optional control channel from one poll loop and moves the world along
 * with them. Each round of run() waits for events, answers control connections, then clients, and
 * then advances the world by the clock, by lock-step or by a requested number of steps. A command
 * leads to a reply through readFrom, handleCommand, queueReply and flush. finish() frees a
 * client's socket and bots at once but leaves its entry in clients_ until removeFinished(), so
 * pointers held during a round stay valid.
 */
#include "sim/server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "protocol/packets.h"
#include "sim/reply.h"
#include "sim/reply_times.h"

namespace {

// Poller keys: a client's id, or one of these.
constexpr std::uint64_t kWakeupKey = std::numeric_limits<std::uint64_t>::max();
// The fixed keys sit at the top of the 64-bit range and control connections start at 2^62, while
// client ids count up one at a time, so the groups stay apart.
constexpr std::uint64_t kListenerKey = kWakeupKey - 1;
constexpr std::uint64_t kControlListenerKey = kWakeupKey - 2;
constexpr std::uint64_t kControlKeyBase = std::uint64_t{1} << 62;  // plus the control connection's number
constexpr std::size_t kMaxControlOutput = 1 << 20;  // bytes of answers a control connection has not read

constexpr auto kAcceptPause = std::chrono::milliseconds(100);  // when out of descriptors
constexpr int kDiscardReadsPerRound = 4;                        // from a client whose last reply is out

// Two digits at least: 10 gives 0x0A.
std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Drawn before serving starts: drawing the floor must not hold up a client.
std::unique_ptr<Renderer> drawVideoFloor(const World& world, const std::function<bool()>& stopRequested, EventLog& log) {
    const VideoSettings& video = world.scenario().video;
    log.line("drawing the floor of the video picture, " + std::to_string(video.width) + "x" + std::to_string(video.height));
    return std::make_unique<Renderer>(world.floor(), video.width, video.height, stopRequested);
}

}  // namespace

// One connection from accept to removal. It goes from Login to Active when its login is complete,
// to Closing once its last reply has been handed over, and to Gone in finish(), which may come
// from each of the others.
struct Server::Client {
    enum class Phase { Login, Active, Closing, Gone };

    ClientId id = 0;
    net::socket_t socket = net::kNoSocket;
    std::string name;  // for the log
    std::string address;  // where it connected from, without the port
    std::string team;  // printable, from its login
    Phase phase = Phase::Login;
    // What the poller was last told about this socket. It has to change together with the poller,
    // because watch() skips the call when the two seem to agree.
    net::Poller::Interest interest = net::Poller::Interest::Read;
    // Commands are received here too, so the login size must not be smaller than the command size.
    std::array<std::uint8_t, wire::kLoginSize> in{};  // the packet being received
    std::size_t have = 0;
    std::vector<std::uint8_t> out;  // room for the greeting or reply being sent; grows, never shrinks
    // The bytes of out from sent up to outLength still have to go. out itself may be longer than
    // outLength.
    std::size_t outLength = 0;
    std::size_t sent = 0;
    // What happens when it passes depends on the phase, see checkDeadlines.
    Clock::time_point deadline{};
    Clock::time_point lastHeard{};  // when it connected or its last packet arrived
    // Counts from 1 at the first command. A replay uses it to pick the reply to serve.
    std::uint64_t cycles = 0;
    std::unique_ptr<VideoSender> video;
    bool lastReply = false;  // close once the pending reply is out
    bool differed = false;   // replay: its commands have left the recorded ones
    Clock::time_point stalledUntil{};  // its replies wait until then (the control channel's stall)
    bool failNext = false;             // its next command is answered with status 1
    Clock::time_point commandRead{};   // of the command whose reply is being sent
    // Set by parkForStep and cleared by advanceLockstep; in between the poller watches this socket
    // for nothing.
    std::optional<std::uint8_t> parked;  // lock-step: the status of a reply that waits for the step
    bool leftOut = false;                // lock-step: the world stepped without it, as it was silent
    ReplyTimes replyTimes;

    bool sending() const { return sent < outLength; }
    std::size_t expected() const { return phase == Phase::Login ? wire::kLoginSize : wire::kCommandSize; }
};

// Requests are text lines. Bytes gather in "in", answerControlLines takes whole lines from it and
// adds their answers to "out", and sendControl empties that as the socket allows.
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

// maxClients_ is the descriptor limit less kDescriptorsKept, held between 1 and kMaxClients. A
// limit of kDescriptorsKept + 50 gives room for 50 clients, provided kMaxClients is not lower, and
// a limit below kDescriptorsKept still gives room for one.
Server::Server(const ServerOptions& options, EventLog& log)
    : options_(options),
      log_(log),
      motionLog_(log),
      maxClients_(std::clamp(net::raiseDescriptorLimit(), kDescriptorsKept + 1, kMaxClients + kDescriptorsKept) -
                  kDescriptorsKept),
      listener_(net::listenOn(options.port, options.address)),
      world_(options.scenario),
      videoRenderer_(drawVideoFloor(world_, options.stopRequested, log)) {
    // Read back from the socket, since port 0 in the options lets the system choose.
    port_ = net::localPort(listener_);
    if (!poller_.add(wakeup_.readEnd(), kWakeupKey, net::Poller::Interest::Read) ||
        !poller_.add(listener_, kListenerKey, net::Poller::Interest::Read)) {
        net::closeSocket(listener_);
        throw std::runtime_error("cannot wait on the listening socket");
    }
    // rfind from position 0 can match only at the very start, so this asks whether the address
    // begins with "127.".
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

// The sockets of finished clients, and the listener after a shut-down, are kNoSocket by now, so
// closeSocket has to accept that value.
Server::~Server() {
    for (auto& [id, client] : clients_) net::closeSocket(client.socket);
    for (auto& [id, control] : controls_) net::closeSocket(control.socket);
    net::closeSocket(controlListener_);
    net::closeSocket(listener_);
}

void Server::stop() noexcept {
    // The flag has to be set before the wake-up. The other way round, run() could drain the
    // wake-up, find no request and go back to waiting.
    stopRequested_.store(true);
    wakeup_.wake();
}

// Returns once a stop has been requested and the clients have gone or the shut-down limit has
// passed. Within a round the order matters: clients are served before newcomers are accepted, and
// the world moves last.
void Server::run() {
    const auto step =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(physics::kStepSeconds));
    nextTick_ = Clock::now() + step;
    for (;;) {
        // The clock is read twice a round, as the wait in between may take about a second; the
        // handlers get the later reading.
        const Clock::time_point before = Clock::now();
        if (shuttingDown_ && (clients_.empty() || before >= shutdownDeadline_)) break;

        poller_.wait(events_, kEventsPerRound, waitLimitMs(before));
        const Clock::time_point now = Clock::now();

        // Only noted here and acted on after the clients have had their turn. By then
        // beginShutdown may have closed the listener, so it is tested again.
        bool listenerReady = false;
        for (const net::Poller::Event& event : events_) {
            // The fixed keys must be tested before the range of control connections, because they
            // lie above kControlKeyBase as well. Client events are left to serveReady.
            if (event.key == kWakeupKey) wakeup_.drain();
            else if (event.key == kListenerKey) listenerReady = true;
            else if (event.key == kControlListenerKey) acceptControl(now);
            else if (event.key >= kControlKeyBase)
                serveControl(event.key - kControlKeyBase, event.readable, event.writable, now);
        }
        // Done before serveReady, so that commands arriving in this same round already get the
        // shut-down status.
        if (stopRequested_.load() && !shuttingDown_) beginShutdown(now);
        serveReady(now);
        releaseStalled(now);
        if (listenerReady && listener_ != net::kNoSocket) acceptClients(now);
        resumeAccepting(now);
        // Deadlines are looked at once per kDeadlineSweep, so a connection may outlive its own by
        // about that long.
        if (now >= nextSweep_) {
            checkDeadlines(now);
            checkControlDeadlines(now);
            nextSweep_ = now + kDeadlineSweep;
        }
        removeFinished();
        // Runs each round and not just when a command comes in: a holder that leaves or falls
        // silent can complete the step too, and parked replies have to go out during a shut-down.
        if (options_.lockstep) advanceLockstep(now);
        if (!shuttingDown_) runStepSlice(now);

        if (!options_.lockstep && !shuttingDown_ && !paused_) {
            // A late wake-up catches up a few steps, never an unbounded number.
            for (int caughtUp = 0; now >= nextTick_ && caughtUp < 10; ++caughtUp) {
                // With steps of 10 ms and a wake-up 35 ms after nextTick_, this runs four times,
                // for 0, 10, 20 and 30 ms, and the next tick is due 5 ms later.
                stepWorld();
                nextTick_ += step;
            }
            // Still behind after ten steps, so the rest of the lost time is given up. A wake-up
            // 250 ms late moves the world by 100 ms, and the schedule starts anew from now.
            if (now >= nextTick_) nextTick_ = now + step;
        }
    }
    // Clients remain here when the shut-down limit ran out. finish() adds them to finished_, so
    // both containers are emptied.
    for (auto& [id, client] : clients_) finish(client, "server stopped");
    clients_.clear();
    finished_.clear();
    log_.line("stopped");
}

// Gives the earliest moment at which the loop has work without an event. New timed work has to be
// added here, or it will wait for the next sweep or for some other event.
int Server::waitLimitMs(Clock::time_point now) const {
    // The next slice of a control step should follow at once.
    if (stepping() && !shuttingDown_) return 0;
    Clock::time_point until = std::min(now + std::chrono::seconds(1), nextSweep_);
    if (!options_.lockstep && !shuttingDown_ && !paused_) until = std::min(until, nextTick_);
    if (shuttingDown_) until = std::min(until, shutdownDeadline_);
    if (acceptingAgainAt_) until = std::min(until, *acceptingAgainAt_);
    // at() relies on finish() taking a client off stalled_ before its entry is erased.
    for (const ClientId id : stalled_) until = std::min(until, clients_.at(id).stalledUntil);
    if (options_.lockstep) {
        // A parked reply waits at most until a silent holder is left out.
        bool anyParked = false;
        Clock::time_point leftOutAt = Clock::time_point::max();
        for (const auto& [id, client] : clients_) {
            if (client.phase != Client::Phase::Active) continue;
            if (client.parked) anyParked = true;
            else if (!client.leftOut && sessions_.holdsAnyBot(id))
                leftOutAt = std::min(leftOutAt, client.lastHeard + options_.lockstepWait);
        }
        // With no reply parked there is nothing to release, so a silent holder is no reason to
        // wake early.
        if (anyParked) until = std::min(until, leftOutAt);
    }
    // The cast cuts fractions off: 9.6 ms becomes 9 and the wait 10. A moment 5 ms in the past
    // gives -4, which is raised to 0.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::max<long long>(0, wait + 1));  // +1: do not wake just before the moment
}

// Gives each chosen client one turn, in which it either goes on sending or reads, not both.
void Server::serveReady(Clock::time_point now) {
    ready_.clear();
    for (const net::Poller::Event& event : events_) {
        if (event.key == kWakeupKey || event.key == kListenerKey || event.key == kControlListenerKey ||
            event.key >= kControlKeyBase)
            continue;
        // A control request may have finished the client earlier in this round. Its entry is still
        // in the map then, so the phase has to be looked at as well.
        const auto found = clients_.find(static_cast<ClientId>(event.key));
        if (found != clients_.end() && found->second.phase != Client::Phase::Gone)
            ready_.push_back({&found->second, event.readable, event.writable});
    }
    // Clients without video first, as their replies are short; then those
    // heard from longest ago: a client that pauses between its exchanges does
    // not wait behind those that never pause. Only a few video clients are
    // served per round, so that a round stays short; the rest are still
    // ready next round, and then have been waiting longest.
    const auto hasVideo = [](const Ready& ready) { return ready.client->video != nullptr; };
    std::sort(ready_.begin(), ready_.end(), [&](const Ready& a, const Ready& b) {
        // If just one of the two has video, a comes first exactly when that one is b. Two equals
        // fall through to the time, which keeps the order strict, as std::sort demands.
        if (hasVideo(a) != hasVideo(b)) return hasVideo(b);
        return a.client->lastHeard < b.client->lastHeard;
    });
    const auto firstVideo = std::find_if(ready_.begin(), ready_.end(), hasVideo);
    // With a limit of 2 and five video clients ready, the two not heard from for longest keep
    // their turn and three are left for later rounds.
    if (ready_.end() - firstVideo > static_cast<std::ptrdiff_t>(kVideoServedPerRound))
        ready_.erase(firstVideo + kVideoServedPerRound, ready_.end());
    // Counted after the cut; clientsJson reports the highest value so far.
    mostVideoServedInARound_ =
        std::max(mostVideoServedInARound_, static_cast<std::size_t>(ready_.end() - firstVideo));
    for (const Ready& ready : ready_) {
        Client& client = *ready.client;  // only the client served can leave in its turn
        // Nothing is read while a reply is still going out, which holds a client to one command at
        // a time.
        if (ready.writable && client.sending()) flush(client, now);
        else if (ready.readable && !client.sending()) readFrom(client, now);
    }
}

// One field serves as login limit, idle limit and wait for the other end to close, depending on
// the phase. finish() erases nothing from clients_, so it may be called inside the loop.
void Server::checkDeadlines(Clock::time_point now) {
    for (auto& [id, client] : clients_) {
        if (client.phase == Client::Phase::Gone || now < client.deadline) continue;
        if (client.phase == Client::Phase::Closing) finish(client, "after its last reply");
        else if (client.phase == Client::Phase::Login) finish(client, "dropped: no login in time");
        else finish(client, shuttingDown_ ? "no command before the shut-down" : "dropped: silent too long");
    }
}

void Server::removeFinished() {
    // Returning here also keeps the world from being reset round after round while nobody is
    // connected.
    if (finished_.empty()) return;
    for (const ClientId id : finished_) clients_.erase(id);
    finished_.clear();
    if (clients_.empty() && !options_.keepWorld && !shuttingDown_)
        resetWorld("the last client has left");
}

void Server::resetWorld(const std::string& why) {
    world_.restart();
    applyDriveBytes();  // bots still held keep their clients' drive bytes
    log_.line(why + ": the world is back at its start");
    if (stepObserver_) stepObserver_(world_);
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
        // Finished clients are still in the map until the end of the round, so they are taken off
        // the count: 10 entries of which 2 have finished count as 8.
        if (clients_.size() - finished_.size() >= maxClients_ && !makeRoom(now)) {
            log_.line("refused a connection from " + accepted.peer + ": " + std::to_string(maxClients_) +
                      " clients, each holding a bot");
            net::closeSocket(accepted.socket);
            continue;
        }
        admit(std::move(accepted), now);
    }
}

// Ends the pause begun in acceptClients. After a shut-down there is no listener left to watch.
void Server::resumeAccepting(Clock::time_point now) {
    if (!acceptingAgainAt_ || now < *acceptingAgainAt_) return;
    acceptingAgainAt_.reset();
    if (listener_ != net::kNoSocket) poller_.change(listener_, kListenerKey, net::Poller::Interest::Read);
}

// Returns false when no client without a bot is left; the caller then turns the newcomer away.
// Clients that have not logged in yet are candidates too.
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

// The entry is made only after the poller has accepted the socket, so a refusal leaves just the
// socket to close, and the id goes to the next newcomer.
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
    // Cuts at the last colon. handleLogin passes the result to the referee rule.
    client.address = accepted.peer.substr(0, accepted.peer.rfind(':'));
    client.deadline = now + kLoginLimit;
    client.lastHeard = now;
    client.out.resize(wire::kReplyFixedSize);  // enough for every reply without video
    client.outLength = wire::kGreetingSize;
    wire::writeGreeting(client.out.data());
    log_.line(client.name + " connected from " + accepted.peer);
    // What the socket does not take now goes out later through serveReady. The login deadline set
    // above stays, because flush() renews it for Active clients alone.
    flush(client, now);
}

// Sends as much as the socket takes, then sets what to watch for next. It may finish the client,
// so a caller that goes on using it must expect the phase Gone.
void Server::flush(Client& client, Clock::time_point now) {
    if (now < client.stalledUntil && client.sending()) {
        // Held back by the control channel: not watched until its time.
        stalled_.insert(client.id);
        // The interest set here lasts until releaseStalled calls flush() again and watch() puts it
        // right.
        if (client.interest != net::Poller::Interest::Nothing) {
            client.interest = net::Poller::Interest::Nothing;
            poller_.change(client.socket, static_cast<std::uint64_t>(client.id), client.interest);
        }
        return;
    }
    while (client.sending()) {
        const std::ptrdiff_t sent = net::sendSome(client.socket, client.out.data() + client.sent, client.outLength - client.sent);
        // The socket is full. client.sent keeps the place, and the next writable event goes on
        // from there.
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
        // The idle time starts again when the reply is out.
        client.deadline = now + kIdleLimit;
        // Measured from the command to the last byte handed over, so time spent parked or stalled
        // counts as well. Before the first command commandRead holds no moment to measure from.
        if (client.cycles > 0)
            client.replyTimes.record(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - client.commandRead));
    }
    watch(client);
}

// Skips the poller when nothing changes, as when a whole reply went out in one go.
void Server::watch(Client& client) {
    const auto wanted = client.sending() ? net::Poller::Interest::Write : net::Poller::Interest::Read;
    if (wanted == client.interest) return;
    client.interest = wanted;
    poller_.change(client.socket, static_cast<std::uint64_t>(client.id), wanted);
}

// Takes the next piece of the current packet and passes the packet on when its last byte is in.
// What a closing client still sends is thrown away.
void Server::readFrom(Client& client, Clock::time_point now) {
    if (client.phase == Client::Phase::Closing) {
        std::uint8_t discard[4096];
        std::ptrdiff_t got = net::kWouldBlock;
        // At most four reads of 4096 bytes, 16384 in all, so a client that keeps sending does not
        // hold up the round.
        for (int i = 0; i < kDiscardReadsPerRound; ++i)
            if ((got = net::receiveSome(client.socket, discard, sizeof discard)) <= 0) break;
        // If neither has happened, the client stays in Closing until a later read tells or its
        // deadline passes.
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
    // The first two bytes hold the packet's own length. Testing them as soon as they are in
    // refuses a wrong packet without waiting for bytes that might not come.
    if (client.have >= 2) {
        const std::uint16_t length = wire::loadU16(client.in.data());
        if (length != client.expected())
            return finish(client, "dropped: sent a packet of length " + std::to_string(length) + " where " +
                                    std::to_string(client.expected()) + " belongs");
    }
    if (client.have < client.expected()) return;
    // Only the count is reset: the packet's bytes stay in client.in, where the handlers read them.
    client.have = 0;
    client.lastHeard = now;
    if (client.phase == Client::Phase::Login) handleLogin(client, now);
    else handleCommand(client, now);
}

// Sends nothing back: the next thing expected from the client is its first command.
void Server::handleLogin(Client& client, Clock::time_point now) {
    const wire::Login login = wire::readLogin(client.in.data());
    const auto text = [](const wire::TextField& field) {
        const std::string_view value = wire::fieldText(field);
        return printable(value.data(), value.size());
    };
    const std::string team = text(login.teamName);
    const std::string student = text(login.studentNumber);
    const bool refereeLogin = wire::isRefereeLogin(login);
    // Asking for the role is not enough, the address has to be allowed as well.
    const bool referee = refereeLogin && options_.refereeFrom.allows(client.address);
    sessions_.join(client.id, referee);
    client.team = referee ? "" : team;
    client.phase = Client::Phase::Active;
    client.deadline = now + kIdleLimit;
    if (referee) log_.line(client.name + " logged in as referee");
    else if (refereeLogin)
        log_.line(client.name + " logged in as referee from " + client.address +
                  ", served as an ordinary client: referees only from " + options_.refereeFrom.describe() +
                  " (--referee-from)");
    else log_.line(client.name + " logged in: team \"" + team + "\", student \"" + student + "\"");
}

// Answers one command, at once or, in lock-step, by parking the reply until the world has stepped.
// In a replay the recording answers, and the command touches neither the sessions nor the world.
void Server::handleCommand(Client& client, Clock::time_point now) {
    client.commandRead = now;
    ++client.cycles;
    mostCycles_ = std::max(mostCycles_, client.cycles);
    if (options_.replay) return replayCommand(client, now);
    const wire::Command command = wire::readCommand(client.in.data());
    if (shuttingDown_) {
        client.lastReply = true;
        return queueReply(client, wire::status::kShutdown, now);
    }
    // Tested before the command is applied, so its drive bytes and its request are dropped. Unlike
    // at a shut-down, lastReply stays unset and the connection goes on.
    if (client.failNext) {
        client.failNext = false;
        log_.line(client.name + " answered with status 1 by the control channel");
        return queueReply(client, wire::status::kShutdown, now);
    }
    // The drive bytes are stored first, then the request is carried out, and applyDriveBytes
    // passes the outcome of both to the world before it can step.
    sessions_.setDriveBytes(client.id, command.driveBytes);
    const std::uint8_t status = answerRequest(client, command.requestCode);
    applyDriveBytes();
    if (options_.lockstep && !paused_) {
        if (sessions_.holdsAnyBot(client.id)) return parkForStep(client, status, now);
        // While nobody holds a bot, the longest-connected client sets the pace.
        if (!anyBotHeld() && isFirstClient(client)) stepWorld();
    }
    queueReply(client, status, now);
}

void Server::parkForStep(Client& client, std::uint8_t status, Clock::time_point now) {
    if (client.leftOut) {
        client.leftOut = false;
        log_.line(client.name + " is back in the lock-step");
    }
    // Only the status is kept. The reply is built after the step and so shows the world as the
    // step has left it.
    client.parked = status;
    client.deadline = Clock::time_point::max();  // it waits for us, not we for it
    // Nothing more is read from it until its reply has gone.
    client.interest = net::Poller::Interest::Nothing;
    poller_.change(client.socket, static_cast<std::uint64_t>(client.id), client.interest);
    // This may have been the last command missing. Then the step and the replies, this client's
    // included, follow before the call returns.
    advanceLockstep(now);
}

// The world steps once every client that holds a bot has its command parked,
// leaving out those silent for longer than the wait; every parked reply then
// goes. A pause, the shut-down and a client leaving release them too.
void Server::advanceLockstep(Clock::time_point now) {
    bool anyParked = false;
    bool ready = true;
    for (auto& [id, client] : clients_) {
        if (client.phase != Client::Phase::Active) continue;
        if (client.parked) {
            anyParked = true;
            continue;
        }
        // Clients without a bot are answered at once and are not waited for.
        if (!sessions_.holdsAnyBot(id)) continue;
        // With a wait of 1000 ms, a holder last heard from 200 ms ago blocks the step for another
        // 800 ms at most.
        if (now - client.lastHeard < options_.lockstepWait) {
            ready = false;
            continue;
        }
        // Logged once per absence, as parkForStep clears the mark when the client sends again.
        if (!client.leftOut) {
            client.leftOut = true;
            log_.line(client.name + " left out of the lock-step: holds a bot, silent for " +
                      std::to_string(options_.lockstepWait.count()) + " ms");
        }
    }
    // Without a parked reply the world stands still, even if no holder is being waited for. When
    // paused or shutting down, the replies go out without a step.
    if (!anyParked || (!ready && !paused_ && !shuttingDown_)) return;
    if (!paused_ && !shuttingDown_) stepWorld();
    // A second pass after the step, so that the released replies all show the same world.
    for (auto& [id, client] : clients_) {
        if (!client.parked || client.phase != Client::Phase::Active) continue;
        std::uint8_t status = *client.parked;
        client.parked.reset();
        if (shuttingDown_) {
            client.lastReply = true;
            status = wire::status::kShutdown;
        }
        queueReply(client, status, now);
    }
}

bool Server::anyBotHeld() const {
    for (const auto& [id, client] : clients_)
        if (client.phase == Client::Phase::Active && sessions_.holdsAnyBot(id)) return true;
    return false;
}

// Picks the reply by the client's own cycle count, so each client goes through the recording from
// its start. With 5 recorded cycles, commands 1 to 5 get those replies, and command 6 gets status
// 1 as the client's last.
void Server::replayCommand(Client& client, Clock::time_point now) {
    const Replay& replay = *options_.replay;
    const std::uint64_t cycle = client.cycles;
    if (cycle > replay.cycles() || shuttingDown_) {
        if (cycle == replay.cycles() + 1) log_.line(client.name + ": the recording ends after cycle " + std::to_string(replay.cycles()));
        client.lastReply = true;
        return queueReply(client, wire::status::kShutdown, now);
    }
    // Only the first difference is looked for: once a client has left the recording, its later
    // commands may well differ too.
    if (!client.differed) {
        const std::string difference = replay.difference(cycle, client.in.data());
        if (!difference.empty()) {
            client.differed = true;
            log_.line(client.name + " differs from the recording first in cycle " + std::to_string(cycle) + ": " +
                      difference);
        }
    }
    const std::vector<std::uint8_t>& reply = replay.reply(cycle);
    // Grown to the largest size straight away, so no later reply has to enlarge it again.
    if (client.out.size() < reply.size()) client.out.resize(wire::kReplyMaxSize);
    // The recorded bytes go out as they are, header included; nothing of the live world enters
    // them.
    std::copy(reply.begin(), reply.end(), client.out.begin());
    client.outLength = reply.size();
    client.sent = 0;
    client.deadline = now + kIdleLimit;
    flush(client, now);
}

// Carries out a command's request and returns the status for its reply. Video is settled here, the
// rest by sessions_.
std::uint8_t Server::answerRequest(Client& client, std::uint8_t code) {
    if (code == wire::kRequestVideo) {
        try {
            // Under lock-step each run must send the same frames in the same replies.
            const auto encoding = options_.lockstep ? VideoFeed::Encoding::InPlace : VideoFeed::Encoding::Aside;
            // Made at the first request and shared by the clients with video. If this throws,
            // videoFeed_ stays empty and the next request tries again.
            if (!videoFeed_) videoFeed_ = std::make_unique<VideoFeed>(options_.scenario.video, encoding);
        } catch (const std::exception& error) {
            log_.line(client.name + " refused video: " + error.what());
            return wire::status::kVideoUnavailable;
        }
        // A repeated request replaces the sender and its state.
        client.video = std::make_unique<VideoSender>(*videoFeed_);
        const VideoSettings& video = options_.scenario.video;
        log_.line(client.name + " started video " + std::to_string(video.width) + "x" + std::to_string(video.height));
        return wire::status::kVideoStarted;
    }
    const std::uint8_t status = sessions_.request(client.id, code);
    // Codes from kRequestBotBase up to kReleaseBotBase take a bot, and the distance from the base
    // is its number: kRequestBotBase + 1 takes bot 1. For other kinds of code the index means
    // nothing, which is why the unknown branch logs the code itself.
    const bool take = code >= wire::kRequestBotBase && code < wire::kReleaseBotBase;
    const std::size_t botIndex = take ? code - wire::kRequestBotBase : code - wire::kReleaseBotBase;
    const std::string bot = std::to_string(botIndex);
    switch (status) {
        case wire::status::kBotGranted: log_.line(client.name + " granted bot " + bot); break;
        case wire::status::kBotHeldByOther:
            // The status says that someone holds the bot, so the holder is read without a test.
            log_.line(client.name + " refused bot " + bot + ": held by client " + std::to_string(*sessions_.holder(botIndex)));
            break;
        case wire::status::kBotReleased: log_.line(client.name + " released bot " + bot); break;
        case wire::status::kNotHolder: log_.line(client.name + " refused release of bot " + bot + ": not its holder"); break;
        case wire::status::kUnknownRequest: log_.line(client.name + " sent unknown request " + hexByte(code)); break;
        default: break;
    }
    return status;
}

// Brings the world in line with the sessions and shows the motion log the result. It has to follow
// each change of drive bytes or holders, or bots would go on with their old values.
void Server::applyDriveBytes() {
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) world_.setDriveByte(bot, sessions_.effectiveDriveByte(bot));
    motionLog_.update(
        world_, [this](std::size_t bot) { return sessions_.driver(bot); },
        [this](ClientId id) -> std::uint64_t {
            // An id without an entry counts as 0 cycles, and MotionLog copes with a count lower
            // than at the start.
            const auto found = clients_.find(id);
            return found == clients_.end() ? 0 : found->second.cycles;
        });
}

// Real time, lock-step and control steps all come through here, so the trace and the observer see
// each step.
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

// Relies on clients_ being walked in order of id: ids rise, so the first Active entry belongs to
// the client connected longest.
bool Server::isFirstClient(const Client& client) const {
    for (const auto& [id, other] : clients_)
        if (other.phase == Client::Phase::Active) return &other == &client;
    return false;
}

// Called back by a video sender while queueReply builds a payload. The picture is returned by
// reference and stays the renderer's.
const Picture& Server::videoPicture() {
    return videoRenderer_->render(world_);
}

// Builds a reply in client.out and starts sending it. The buffer is overwritten, so the reply
// before must be out completely; reading commands only when nothing is pending ensures that.
void Server::queueReply(Client& client, std::uint8_t status, Clock::time_point now) {
    std::uint8_t type = 0;
    std::size_t payloadLength = 0;
    if (client.video && !client.lastReply) {
        // Enlarged before data() is taken below, as growing may move the bytes.
        if (client.out.size() < wire::kReplyMaxSize) client.out.resize(wire::kReplyMaxSize);
        type = client.video->nextPayload(world_.steps(), [this]() -> const Picture& { return videoPicture(); },
                                         client.out.data() + wire::kReplyPayloadOffset, payloadLength);
    }
    // Written after the payload, whose type and length it needs. A last reply has no payload, so
    // both are 0 then.
    writeReplyHeader(client.out.data(), world_, status, type, payloadLength);
    client.outLength = wire::kReplyFixedSize + payloadLength;
    client.sent = 0;
    client.deadline = now + kIdleLimit;
    flush(client, now);
}

void Server::beginShutdown(Clock::time_point now) {
    shuttingDown_ = true;
    shutdownDeadline_ = now + kShutdownLimit;
    // Taken off the poller while the descriptor is still open; once closed, its number could
    // belong to another socket.
    poller_.remove(listener_);
    net::closeSocket(listener_);
    listener_ = net::kNoSocket;
    // Otherwise waitLimitMs would keep counting on a moment to accept again.
    acceptingAgainAt_.reset();
    log_.line("shutting down: status 1 to every client");
    for (auto& [id, client] : clients_) {
        // No command can be pending from a client in Login, so there is no reply to carry status
        // 1. An Active one gets it with its next command, and the nearer deadline also replaces
        // the unlimited one of a parked client.
        if (client.phase == Client::Phase::Login) finish(client, "dropped: server stopping before its login");
        else if (client.phase == Client::Phase::Active) client.deadline = std::min(client.deadline, shutdownDeadline_);
    }
}

// Ends a connection and frees what it held. The entry stays, because callers may be walking
// clients_ or hold a reference to it.
void Server::finish(Client& client, const std::string& why) {
    // Keeps an id from entering finished_ twice, on which the count in acceptClients depends.
    if (client.phase == Client::Phase::Gone) return;
    stalled_.erase(client.id);
    poller_.remove(client.socket);
    net::closeSocket(client.socket);
    client.socket = net::kNoSocket;
    client.phase = Client::Phase::Gone;
    client.video.reset();
    finished_.push_back(client.id);
    std::string text = client.name + " out (" + why + ") after " + std::to_string(client.cycles) + " cycles";
    // Has to come before applyDriveBytes, which then works out the bots' drive bytes without this
    // client.
    const std::vector<std::size_t> freed = sessions_.leave(client.id);
    if (!freed.empty()) text += "; bots freed:";
    for (std::size_t bot : freed) text += ' ' + std::to_string(bot);
    log_.line(text);
    applyDriveBytes();
}

void Server::releaseStalled(Clock::time_point now) {
    for (auto it = stalled_.begin(); it != stalled_.end();) {
        Client& client = clients_.at(*it);
        if (now < client.stalledUntil) {
            ++it;
            continue;
        }
        // Erased before flush(), which may finish the client and erase the id once more. That
        // second erase finds nothing, so the iterator to the next entry stays valid.
        it = stalled_.erase(it);
        flush(client, now);
    }
}

// Takes in connections until none is waiting. When the table is full an old connection is closed,
// rather than the new one refused.
void Server::acceptControl(Clock::time_point now) {
    for (;;) {
        net::Accepted accepted = net::acceptClient(controlListener_, net::Mode::NonBlocking);
        if (accepted.socket == net::kNoSocket) return;
        if (controls_.size() >= control::kMaxConnections) makeControlRoom(now);
        // Numbers are not used twice, so an event still listed for a closed connection cannot
        // reach a newer one.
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

// Needs at least one open connection, as the first entry is read without a test.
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
    // The connection may have been closed earlier in the same round to make room.
    if (found == controls_.end()) return;
    ControlConnection& control = found->second;
    if (readable && control.stepsLeft == 0) {
        std::uint8_t buffer[4096];
        const long got = net::receiveSome(control.socket, buffer, sizeof buffer);
        if (got == net::kClosed || got == net::kFailed) return closeControl(id, "by the other end");
        if (got > 0) control.in.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
        // closeControl erases the entry that control refers to, so nothing may use the reference
        // after it.
        if (const char* why = answerControlLines(control, now)) return closeControl(id, why);
    }
    if (writable || !control.out.empty()) sendControl(id, control);
}

// Answers the complete lines in order and returns null if the connection may stay, or else the
// reason to close it. Closing is left to the caller, which knows the id.
const char* Server::answerControlLines(ControlConnection& control, Clock::time_point now) {
    // Stops after a line that starts a step. Of three lines with a step in the second, the first
    // is answered into out, the second into answerAfterSteps, and the third waits until
    // runStepSlice calls this again.
    for (std::size_t end; control.stepsLeft == 0 && (end = control.in.find('\n')) != std::string::npos;) {
        if (end > control::kMaxLine) return "a line longer than the limit";
        const std::string line = control.in.substr(0, end);
        control.in.erase(0, end + 1);
        control.lastHeard = now;
        control.lineStarted.reset();
        std::string answer = answerControl(line, *this) + '\n';
        // The request reaches step() through *this, which leaves its count in stepsAsked_. Taking
        // and clearing it here ties the count to this line and not to the next.
        control.stepsLeft = std::exchange(stepsAsked_, 0);
        (control.stepsLeft ? control.answerAfterSteps : control.out) += answer;
    }
    // The time of an unfinished line runs from its first bytes and is not renewed by further ones,
    // so a line sent in small pieces still runs out of time.
    if (control.in.empty()) control.lineStarted.reset();
    else if (!control.lineStarted) control.lineStarted = now;
    // While a step runs nothing more is read, so the lines waiting stay within one read.
    if (control.stepsLeft == 0 && control.in.size() > control::kMaxLine) return "a line longer than the limit";
    // Answers pile up when the other end sends requests without reading; above 1048576 bytes the
    // connection is given up.
    if (control.out.size() > kMaxControlOutput) return "its answers are not read";
    return nullptr;
}

// May close the connection and thereby erase control, so callers must not touch it afterwards.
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
    // Collected first and closed after the loop, because closeControl erases from the map being
    // walked.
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
    // The last slice is what remains: with slices of 100, a step of 250 would run as 100, 100 and
    // 50. Clients are served in between, so a long step does not shut them out.
    const std::uint64_t slice = std::min(control.stepsLeft, kStepsPerSlice);
    for (std::uint64_t i = 0; i < slice; ++i) stepWorld();
    control.stepsLeft -= slice;
    if (control.stepsLeft > 0) return;
    // Its silence counts from the answer, not from the request.
    control.lastHeard = now;
    control.lineStarted.reset();
    control.out += std::exchange(control.answerAfterSteps, std::string());
    // One of the waiting lines may ask for another step. stepsLeft is set again then, and later
    // rounds carry it on.
    if (const char* why = answerControlLines(control, now)) return closeControl(id, why);
    sendControl(id, control);
}

bool Server::stepping() const {
    return std::any_of(controls_.begin(), controls_.end(), [](const auto& entry) { return entry.second.stepsLeft > 0; });
}

// The id must belong to an open connection, as it is looked up without a test. It is taken by
// value, since callers may pass the key of the very entry erased here.
void Server::closeControl(std::uint64_t id, const std::string& why) {
    const auto found = controls_.find(id);
    poller_.remove(found->second.socket);
    net::closeSocket(found->second.socket);
    controls_.erase(found);
    log_.line("control connection " + std::to_string(id) + " closed (" + why + ")");
}

void Server::placeBot(std::size_t bot, const arena::Pose& pose) {
    world_.placeBot(bot, pose);
    // While the world is paused no step would follow, so the observer is told directly.
    if (stepObserver_) stepObserver_(world_);
}

void Server::placeBall(Vec2 position, Vec2 velocity) {
    world_.placeBall(position, velocity);
    if (stepObserver_) stepObserver_(world_);
}

void Server::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    // Starts the real-time schedule anew, so that the time spent paused is not caught up.
    nextTick_ = Clock::now() + std::chrono::milliseconds(10);
    log_.line(paused ? "paused by the control channel" : "resumed by the control channel");
}

// Only notes the count: answerControlLines picks it up once the request is answered, and
// runStepSlice does the work.
void Server::step(std::uint64_t count) { stepsAsked_ = count; }

// Built by hand without escaping, which holds as long as the values are numbers, booleans and
// null; a team name would need it. With two bots, the first held by client 3 and the second free,
// holders reads [3, null].
std::string Server::clientsJson() const {
    std::string text = "{\"clients\": [";
    bool first = true;
    for (const auto& [id, client] : clients_) {
        if (client.phase != Client::Phase::Active) continue;
        text += std::string(first ? "" : ", ") + "{\"id\": " + std::to_string(id) +
                ", \"cycles\": " + std::to_string(client.cycles) +
                ", \"reply_us_p99\": " + std::to_string(client.replyTimes.percentile99()) +
                ", \"referee\": " + (sessions_.isReferee(id) ? "true" : "false") + "}";
        first = false;
    }
    text += "], \"holders\": [";
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) {
        const std::optional<ClientId> holder = sessions_.holder(bot);
        text += std::string(bot ? ", " : "") + (holder ? std::to_string(*holder) : "null");
    }
    return text + "], \"most_video_served_in_a_round\": " + std::to_string(mostVideoServedInARound_) + "}";
}

// Null as well for a client that is logging in, closing or gone, so that control requests act on
// Active clients alone.
Server::Client* Server::activeClient(ClientId id) {
    const auto found = clients_.find(id);
    if (found == clients_.end() || found->second.phase != Client::Phase::Active) return nullptr;
    return &found->second;
}

bool Server::stall(ClientId id, std::chrono::milliseconds time) {
    Client* client = activeClient(id);
    if (!client) return false;
    // Holds back a reply already on its way as well as later ones, as flush() looks at the time
    // before it sends.
    client->stalledUntil = Clock::now() + time;
    // Moved along so that the client is not dropped as silent while its reply is being held back.
    // A later deadline, such as that of a parked client, is kept.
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
    Client* client = activeClient(id);
    if (!client) return false;
    // Works for one command: handleCommand clears it when it answers with status 1.
    client->failNext = true;
    return true;
}

// Returns a copy that refers to nothing inside the server.
Overview Server::overview() const {
    Overview overview;
    overview.steps = world_.steps();
    for (const auto& [id, client] : clients_) {
        if (client.phase != Client::Phase::Active) continue;
        overview.clients.push_back({id, client.team, client.cycles});
    }
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) {
        if (const std::optional<ClientId> holder = sessions_.holder(bot)) {
            // A holder with an empty team, such as a referee, is shown by its client name, because
            // an empty entry would mean a free bot.
            const auto found = clients_.find(*holder);
            if (found != clients_.end())
                overview.holders[bot] = found->second.team.empty() ? found->second.name : found->second.team;
        }
    }
    return overview;
}
