/*
 * Carries request lines between control connections and the game, all connections sharing one
 * poller with their own key range. Bytes read are gathered until a newline, each whole line is
 * answered by the game, and the answer is queued and sent as far as the socket takes it. A line
 * that asks for steps suspends its connection: the steps run in slices, and only then do its
 * answer and the lines behind it go on. Requests from other threads come through the inbox and are
 * answered on the serving thread.
 */
#include "sim/transport/control_channel.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/transport/poller_keys.h"

namespace {

using poller_keys::Owner;

// Keys of the control range: the listener, or a connection's number + 1.
constexpr std::uint64_t kListenerKey = poller_keys::key(Owner::Control, 0);
// Number 0 belongs to the listener, so connection 0 gets number 1; serve() subtracts the 1 again.
constexpr std::uint64_t connectionKey(std::uint64_t id) { return poller_keys::key(Owner::Control, id + 1); }

constexpr std::size_t kMaxOutput = 1 << 20;  // bytes of answers a connection has not read

}  // namespace

// One connection's buffers and clocks. While stepsLeft is above zero nothing is read from it, none
// of its lines are answered and its time limits are not checked.
struct ControlChannel::Connection {
    net::socket_t socket = net::kNoSocket;
    Clock::time_point lastHeard{};                 // when it connected or its last request line ended
    std::optional<Clock::time_point> lineStarted;  // the first byte of the line not yet ended
    std::string in;
    std::string out;
    // A "step" in progress: its answer, and every line after it, wait until
    // the last of its steps has run.
    std::uint64_t stepsLeft = 0;
    std::string answerAfterSteps;
    net::Poller::Interest interest = net::Poller::Interest::Read;
};

ControlChannel::ControlChannel(Game& game, net::Poller& poller, net::Wakeup& wakeup, EventLog& log,
                               std::chrono::milliseconds idleLimit)
    : game_(game), poller_(poller), wakeup_(wakeup), log_(log), idleLimit_(idleLimit) {}

ControlChannel::~ControlChannel() {
    for (auto& [id, connection] : connections_) net::closeSocket(connection.socket);
    net::closeSocket(listener_);
}

void ControlChannel::listen(std::uint16_t port) {
    listener_ = net::listenOn(port);
    port_ = net::localPort(listener_);
    if (!poller_.add(listener_, kListenerKey, net::Poller::Interest::Read))
        throw std::runtime_error("cannot wait on the control socket");
    log_.line("control channel on 127.0.0.1:" + std::to_string(port_));
}

// Runs on the caller's thread: the line goes into the inbox, and the wake-up gets the serving
// thread out of its wait to answer it.
std::optional<std::string> ControlChannel::ask(const std::string& line, std::chrono::milliseconds limit) {
    return inbox_.ask(line, limit, [this] { wakeup_.wake(); });
}

void ControlChannel::serve(std::uint64_t key, bool readable, bool writable, Clock::time_point now) {
    if (key == kListenerKey) return accept(now);
    serveConnection(poller_keys::numberOf(key) - 1, readable, writable, now);
}

void ControlChannel::answerWaiting() {
    inbox_.answerAll([this](const std::string& line) { return answerAsked(line); });
}

void ControlChannel::accept(Clock::time_point now) {
    for (;;) {
        net::Accepted accepted = net::acceptClient(listener_, net::Mode::NonBlocking);
        if (accepted.socket == net::kNoSocket) return;
        // Room is made before the newcomer enters the map, so it cannot itself be chosen as the
        // one to go.
        if (connections_.size() >= control::kMaxConnections) makeRoom(now);
        const std::uint64_t id = nextId_++;
        if (!poller_.add(accepted.socket, connectionKey(id), net::Poller::Interest::Read)) {
            log_.line("refused a control connection: cannot watch one more connection");
            net::closeSocket(accepted.socket);
            continue;
        }
        Connection& connection = connections_[id];
        connection.socket = accepted.socket;
        connection.lastHeard = now;
        log_.line("control connection " + std::to_string(id) + " opened");
    }
}

void ControlChannel::makeRoom(Clock::time_point now) {
    // As for clients: the one silent for longest goes, and a newcomer is
    // not pushed out by the next one before it has had its turn.
    auto idlest = connections_.begin();
    // Needs at least one connection, as begin() is dereferenced. The strict comparison leaves a
    // tie with the lowest id, the oldest connection.
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
        if (it->second.lastHeard < idlest->second.lastHeard) idlest = it;
    char silent[32];
    std::snprintf(silent, sizeof silent, "%.1f s",
                  std::chrono::duration<double>(now - idlest->second.lastHeard).count());
    close(idlest->first, std::string("to make room: silent for longest (") + silent + ")");
}

void ControlChannel::serveConnection(std::uint64_t id, bool readable, bool writable, Clock::time_point now) {
    const auto found = connections_.find(id);
    // An event may name a connection that was closed earlier in the same round, for instance to
    // make room; it is ignored.
    if (found == connections_.end()) return;
    Connection& connection = found->second;
    if (readable && connection.stepsLeft == 0) {
        std::uint8_t buffer[4096];
        const long got = net::receiveSome(connection.socket, buffer, sizeof buffer);
        if (got == net::kClosed || got == net::kFailed) return close(id, "by the other end");
        if (got > 0) connection.in.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
        // Also runs when the receive would have blocked; with no new bytes it only repeats the
        // checks. After close() the connection reference is dangling, hence the immediate return.
        if (const char* why = answerLines(connection, now)) return close(id, why);
    }
    if (writable || !connection.out.empty()) send(id, connection);
}

// Answers the whole lines in the input until none is left or one asks for steps. From "a\nb\nc" it
// answers a and b, and keeps c, whose time limit starts now.
const char* ControlChannel::answerLines(Connection& connection, Clock::time_point now) {
    for (std::size_t end; connection.stepsLeft == 0 && (end = connection.in.find('\n')) != std::string::npos;) {
        // The newline's position is the line's length without the newline, so a line of exactly
        // the limit passes.
        if (end > control::kMaxLine) return "a line longer than the limit";
        const std::string line = connection.in.substr(0, end);
        connection.in.erase(0, end + 1);
        connection.lastHeard = now;
        connection.lineStarted.reset();
        std::string answer = answerControl(line, game_) + '\n';
        // Taken right after each answer, so the steps are credited to the connection whose line
        // asked for them. A count above zero ends the loop and holds this answer back.
        connection.stepsLeft = game_.takeStepsAsked();
        (connection.stepsLeft ? connection.answerAfterSteps : connection.out) += answer;
    }
    if (connection.in.empty()) connection.lineStarted.reset();
    else if (!connection.lineStarted) connection.lineStarted = now;
    // While a step runs nothing more is read, so the lines waiting stay within one read.
    if (connection.stepsLeft == 0 && connection.in.size() > control::kMaxLine) return "a line longer than the limit";
    // Bounds the memory a peer can use up by sending requests without reading the answers.
    if (connection.out.size() > kMaxOutput) return "its answers are not read";
    return nullptr;
}

// Sends until the output is empty or the socket is full, then sets what the poller waits for. May
// close the connection, so callers must not use it afterwards.
void ControlChannel::send(std::uint64_t id, Connection& connection) {
    while (!connection.out.empty()) {
        const long sent = net::sendSome(connection.socket, reinterpret_cast<const std::uint8_t*>(connection.out.data()),
                                        connection.out.size());
        if (sent == net::kWouldBlock) break;
        if (sent <= 0) return close(id, "lost while sending");
        connection.out.erase(0, static_cast<std::size_t>(sent));
    }
    auto wanted = net::Poller::Interest::Read;
    // Unsent answers come first: while some remain the poller waits only for room to send, which
    // holds back a peer that asks faster than it reads.
    if (!connection.out.empty()) wanted = net::Poller::Interest::Write;
    else if (connection.stepsLeft > 0) wanted = net::Poller::Interest::Nothing;  // its next lines wait for the step
    if (wanted != connection.interest) {
        connection.interest = wanted;
        poller_.change(connection.socket, connectionKey(id), wanted);
    }
}

void ControlChannel::checkDeadlines(Clock::time_point now) {
    // Collected first and closed after the loop, because close() erases from the map being walked.
    std::vector<std::pair<std::uint64_t, std::string>> overdue;
    for (const auto& [id, connection] : connections_) {
        if (connection.stepsLeft > 0) continue;  // waiting for botsim, not silent
        if (connection.lineStarted && now - *connection.lineStarted >= control::kLineLimit)
            overdue.emplace_back(id, "a request line not ended in time");
        else if (now - connection.lastHeard >= idleLimit_) overdue.emplace_back(id, "silent too long");
    }
    for (const auto& [id, why] : overdue) close(id, why);
}

// One slice of the oldest connection's step; when its last slice is done,
// its answer goes out and its next lines are answered.
void ControlChannel::runStepSlice(Clock::time_point now) {
    // The map is ordered by id, so the lowest id with steps left is served until it is done; steps
    // asked by later connections wait. A request for 250 steps takes three calls: 100, 100 and 50.
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [](const auto& entry) { return entry.second.stepsLeft > 0; });
    if (found == connections_.end()) return;
    auto& [id, connection] = *found;
    const std::uint64_t slice = std::min(connection.stepsLeft, kStepsPerSlice);
    for (std::uint64_t i = 0; i < slice; ++i) game_.stepOnce();
    connection.stepsLeft -= slice;
    if (connection.stepsLeft > 0) return;
    // Its silence counts from the answer, not from the request.
    connection.lastHeard = now;
    connection.lineStarted.reset();
    connection.out += std::exchange(connection.answerAfterSteps, std::string());
    // The lines that arrived behind the step are already in the buffer, so no new read event would
    // announce them. One of them may start another step.
    if (const char* why = answerLines(connection, now)) return close(id, why);
    send(id, connection);
}

// There is no connection here to hold an answer back, so the steps run before it is returned.
std::string ControlChannel::answerAsked(const std::string& line) {
    std::string answer = answerControl(line, game_);
    // Taken even when the count is then refused; otherwise the steps would be left for the next
    // request to pick up.
    const std::uint64_t steps = game_.takeStepsAsked();
    if (steps > kStepsPerSlice)
        return R"({"error":"count: at most )" + std::to_string(kStepsPerSlice) + R"( steps from here","ok":false})";
    for (std::uint64_t i = 0; i < steps; ++i) game_.stepOnce();
    return answer;
}

bool ControlChannel::stepping() const {
    return std::any_of(connections_.begin(), connections_.end(),
                       [](const auto& entry) { return entry.second.stepsLeft > 0; });
}

// The id must be in the map, as the lookup is not checked. The socket leaves the poller before it
// is closed, since the system may give its number to a new socket.
void ControlChannel::close(std::uint64_t id, const std::string& why) {
    const auto found = connections_.find(id);
    poller_.remove(found->second.socket);
    net::closeSocket(found->second.socket);
    connections_.erase(found);
    log_.line("control connection " + std::to_string(id) + " closed (" + why + ")");
}
