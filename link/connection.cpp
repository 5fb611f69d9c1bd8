// Opening and closing the link: Connect, the handshake, CloseConnection.
#include <algorithm>
#include <cstring>
#include <system_error>

#include "link/error_detail.h"
#include "link/host_lookup.h"
#include "link/link_internal.h"
#include "link/link_state.h"
#include "link/module.h"
#include "link/text.h"
#include "protocol/packets.h"

namespace {

using Clock = std::chrono::steady_clock;

// Receives the greeting, which may come in pieces: its length field, then up
// to the bytes it announces, all within limit. A length beyond a greeting's
// size can never match, so such a peer (an HTTP server's answer, say) is not
// waited for. Returns the bytes received; when none came, 0 if the server
// closed, net::kWouldBlock when the limit passed and net::kFailed on a failure.
std::ptrdiff_t receiveGreeting(net::socket_t socket, std::uint8_t* greeting, std::chrono::milliseconds limit) {
    // One deadline covers all the pieces. A fresh limit for each receive would let a peer that
    // trickles single bytes hold the caller far longer.
    const Clock::time_point deadline = Clock::now() + limit;
    std::size_t received = 0;
    for (;;) {
        // Until both bytes of the length field are in, the target is those two bytes. After that
        // it is the announced length, so an announced 0 or 1 ends the loop at once.
        const std::size_t announced = received < 2 ? 2 : wire::loadU16(greeting);
        if (announced > wire::kGreetingSize) break;
        if (received >= std::max<std::size_t>(announced, 2)) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // This asks for all the room left, not just the announced bytes, so the count returned can
        // exceed the announced length but never the buffer.
        const std::ptrdiff_t got =
            net::receiveWithin(socket, greeting + received, wire::kGreetingSize - received, left);
        // Bytes already received outrank the way the connection ended: a peer that sends 5 bytes
        // and closes yields 5, and is then judged by those bytes and not as a silent close.
        if (got <= 0) return received > 0 ? static_cast<std::ptrdiff_t>(received) : got;
        received += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(received);
}

// The greeting's verdict, with the detail that says what came instead.
ResultCode checkGreeting(const std::uint8_t* greeting, std::ptrdiff_t received, const std::string& peer,
                         std::chrono::milliseconds limit) {
    const std::string from = "greeting from " + peer + ": ";
    // The time-out has to be tested before the general negative case, or it would be reported as a
    // failed receive.
    if (received == net::kWouldBlock)
        return reportDetail(BOT_RECEIVE_FAILED, from + "nothing within " + std::to_string(limit.count()) +
                                                    " ms; a bot server speaks first, so this is not one or it hangs");
    if (received < 0) return reportDetail(BOT_RECEIVE_FAILED, from + "receive failed: " + net::lastFailure());
    if (received == 0)
        return reportDetail(BOT_CLOSED_BEFORE_GREETING, from + "the peer closed the connection without a word");
    const auto count = static_cast<std::size_t>(received);
    const std::string notBotServer =
        from + std::to_string(count) + " bytes of " + quotedBytes(greeting, count) + ", not a bot server";
    switch (wire::checkGreeting(greeting, count)) {
    case wire::GreetingFault::lengthMismatch: return reportDetail(BOT_GREETING_LENGTH_MISMATCH, notBotServer);
    case wire::GreetingFault::wrongMagic: return reportDetail(BOT_WRONG_MAGIC, notBotServer);
    case wire::GreetingFault::wrongVersion:
        return reportDetail(BOT_WRONG_VERSION,
                            from + "protocol version " +
                                std::to_string(wire::loadU16(greeting + wire::kGreetingVersionOffset)) +
                                ", this link speaks " + std::to_string(wire::kProtocolVersion));
    case wire::GreetingFault::none: break;
    }
    return BOT_SUCCESS;
}

// A handshake step failed: nothing stays open.
ResultCode failHandshake(ResultCode code, const std::string& detail) {
    // The caller has already built detail, so net::lastFailure() in it was read before closing the
    // socket could replace the error.
    closeTcpLink();
    return reportDetail(code, detail);
}

// Why Connect's first cycle did not connect.
std::string firstCycleDetail(const LinkState& state, ResultCode code) {
    // The refusals and an early close get their text here; any other code relies on the detail
    // left in endDetail.
    switch (code) {
    case BOT_REFUSED_HELD_BY_OTHER:
    case BOT_REFUSED_NOT_HOLDER:
    case BOT_REFUSED_VIDEO_UNAVAILABLE:
    case BOT_REFUSED_UNKNOWN_REQUEST: return "first reply from " + state.peer + ": " + BotResultText(code);
    case BOT_NOT_CONNECTED: return "the link to " + state.peer + " was closed before its first reply";
    default: return state.endDetail.get();
    }
}

// Needs refereeMode to be set already, and has to run before the exchange thread starts; otherwise
// speeds and kicks from an earlier connection would still be in the bytes.
void resetDriveBytes(LinkState& state) {
    const std::uint8_t initial = state.refereeMode ? wire::kRefereeIdle : 0;
    for (auto& byte : state.driveBytes) byte.store(initial);
}

// A socket that the handshake created and that is not yet handed on.
void storeSocket(LinkState& state, net::socket_t socket) {
    // The lock is needed because CloseConnection may look at tcpSocket from another thread while
    // the handshake runs.
    std::lock_guard<std::mutex> guard(state.socketLock);
    state.tcpSocket = socket;
}

}  // namespace

void closeTcpLink() {
    LinkState& state = linkState();
    // The connection's video set-up goes with it: a recording started later
    // must not claim a video that its connection never asked for.
    state.recorder.forgetVideoSetup();
    // Closing and clearing happen under one lock, so CloseConnection cannot shut down a handle
    // that is already closed and perhaps reused by the system.
    std::lock_guard<std::mutex> guard(state.socketLock);
    if (state.tcpSocket != net::kNoSocket) {
        net::closeSocket(state.tcpSocket);
        state.tcpSocket = net::kNoSocket;
    }
    // Pays back each counted net::startup() with one cleanup. With the count at 0, as on a
    // repeated call, nothing runs.
    for (; state.socketStartups > 0; --state.socketStartups) net::cleanup();
}

// Runs the handshake in order: look-up, connect, greeting, login. On success the open socket stays
// in state.tcpSocket for closeTcpLink to release; a failure after startup releases it before
// returning. peer is written only once the host is found.
ResultCode openTcpLink(const LoginNames& names, const LinkLimits& limits, std::string& peer) {
    LinkState& state = linkState();
    const std::string& host = names.host;
    const std::uint16_t port = names.port;
    if (!net::startup())
        return reportDetail(BOT_SOCKET_STARTUP_FAILED, "starting the socket layer: " + net::lastFailure());
    {
        std::lock_guard<std::mutex> guard(state.socketLock);
        // Counted only after startup succeeded and before the first step that can fail, so that
        // failHandshake finds it to pay back. This is also why a failed startup reports directly.
        ++state.socketStartups;
    }
    std::uint32_t address = 0;
    // The look-up and the connect below each get the full connect limit, so with 3000 ms the two
    // can take about 6000 ms together.
    const LookupOutcome lookup = lookUpHost(host, state.lookUpHostName, limits.connect, address);
    const std::string lookingUp = "look-up of host \"" + host + "\": ";
    switch (lookup) {
    case LookupOutcome::found: break;
    case LookupOutcome::noThread:
        return failHandshake(BOT_THREAD_START_FAILED, lookingUp + "its thread could not be started");
    case LookupOutcome::notFound: return failHandshake(BOT_HOST_NOT_FOUND, lookingUp + "no such host");
    case LookupOutcome::timedOut:
        return failHandshake(BOT_HOST_NOT_FOUND,
                             lookingUp + "no answer within " + std::to_string(limits.connect.count()) + " ms");
    }
    peer = peerName(host, address, port);
    net::socket_t socket = net::openStream();
    if (socket == net::kNoSocket)
        return failHandshake(BOT_SOCKET_CREATE_FAILED, "creating a socket: " + net::lastFailure());
    // Storing comes before the stopRequested test, while CloseConnection sets the flag before it
    // looks at the socket. Whichever order the threads run in, either this test sees the flag or
    // CloseConnection sees the socket; swapping the two steps would open a gap.
    storeSocket(state, socket);
    // CloseConnection may have shut down the socket before this one was stored.
    if (state.stopRequested) return failHandshake(BOT_NOT_CONNECTED, "connect to " + peer + ": the link was closed");
    if (!net::setReceiveLimit(socket, limits.answer))
        return failHandshake(BOT_SOCKET_CREATE_FAILED, "setting the socket's receive limit: " + net::lastFailure());
    if (!net::connectWithin(socket, address, port, limits.connect)) {
        // The comparison below depends on the exact wording of net::lastFailure(); if that text
        // changes, the message loses its limit.
        const std::string reason = net::lastFailure();
        const std::string limit =
            reason == "timed out" ? " (nothing accepted within " + std::to_string(limits.connect.count()) + " ms)" : "";
        return failHandshake(BOT_CONNECT_FAILED, "connect to " + peer + ": " + reason + limit);
    }
    // TCP_NODELAY sends small packets at once instead of holding them back to be merged with later
    // ones.
    if (!net::setNoDelay(socket))
        return failHandshake(BOT_NODELAY_FAILED, "setting TCP_NODELAY: " + net::lastFailure());

    std::uint8_t greeting[wire::kGreetingSize] = {};
    const std::ptrdiff_t received = receiveGreeting(socket, greeting, limits.answer);
    // Recorded before it is checked, so a recording also shows a greeting that was turned down.
    if (received > 0)
        state.recorder.record(recording::Direction::toClient, 0, greeting, static_cast<std::size_t>(received));
    const ResultCode code = checkGreeting(greeting, received, peer, limits.answer);
    if (code != BOT_SUCCESS) {
        // checkGreeting has already reported its detail, so this closes the link directly;
        // failHandshake would report a second time.
        closeTcpLink();
        return code;
    }

    std::uint8_t login[wire::kLoginSize];
    wire::writeLogin(login, wire::makeLogin(names.team, names.student));
    if (!net::sendAll(socket, login, sizeof login))
        return failHandshake(BOT_SEND_FAILED, "sending the login to " + peer + ": " + net::lastFailure());
    state.recorder.record(recording::Direction::toServer, 0, login, sizeof login);
    // The cast is sound because checkGreeting returns success only for a positive count.
    state.counters.countHandshake(static_cast<std::size_t>(received), sizeof login);
    return BOT_SUCCESS;
}

// A default thread id equals that of no running thread, so this is false while no exchange thread
// is registered.
bool onExchangeThread() { return linkState().exchangeThreadId.load() == std::this_thread::get_id(); }

extern "C" BOTLINK_API ResultCode Connect(const wchar_t* teamName, const wchar_t* studentNumber, const wchar_t* host,
                                          uint16_t port, uint8_t) {
    LinkState& state = linkState();
    // On that thread CloseConnection returns without joining, and assigning a new thread over the
    // still joinable exchangeThread would end the process.
    if (onExchangeThread())
        return reportDetail(BOT_ON_EXCHANGE_THREAD, "Connect called in the cycle hook, on the exchange thread");
    if (state.connected) return reportDetail(BOT_ALREADY_CONNECTED, "already connected to " + state.peer);
    // Also joins an exchange thread that ended by itself or was stopped from the cycle hook, so
    // exchangeThread is free for the assignment below.
    CloseConnection();
    state.recorder.forgetVideoSetup();
    startRecordingFromEnvironment();
    applyStepSettingsFromEnvironment();
    state.counters.reset();
    // CloseConnection has just set this flag; left standing, it would make openTcpLink give up
    // right after creating its socket.
    state.stopRequested = false;
    state.pauseWake.rearm();
    // Drops a signal left pending by an earlier connection, which would let the wait below return
    // at once with an old readyResult.
    state.readyEvent.reset();
    state.endResult = 0;
    state.endDetail.set("");
    state.reconnectRecord.reset();

    state.loginNames = LoginNames{narrowText(host), port, narrowText(teamName), narrowText(studentNumber)};
    // Both conditions count: student "Referee" with a team name logs in as an ordinary player.
    state.refereeMode = state.loginNames.team.empty() && state.loginNames.student == "Referee";

    ResultCode code = openTcpLink(state.loginNames, state.limits, state.peer);
    if (code != BOT_SUCCESS) return code;

    // CloseConnection above closed the mailbox, and it opens only after the handshake, so a failed
    // handshake leaves it closed.
    state.mailbox.open();
    resetDriveBytes(state);

    pinLinkModule();
    try {
        state.exchangeThread = std::thread(exchangeLoop);
    } catch (const std::system_error& error) {
        return failHandshake(BOT_THREAD_START_FAILED, std::string("starting the exchange thread: ") + error.what());
    }
    // This wait has no time limit, so the exchange thread must store readyResult and then signal
    // on every path through its first cycle, failures included.
    state.readyEvent.wait();
    const ResultCode result = state.readyResult;
    return reportDetail(result, firstCycleDetail(state, result));
}

// The order matters: first the stop flag, then a wake-up for each place where the exchange thread
// may be waiting, then the join, and only then the release of the socket.
extern "C" BOTLINK_API void CloseConnection(void) {
    LinkState& state = linkState();
    state.stopRequested = true;
    state.connected = false;
    state.mailbox.close(BOT_NOT_CONNECTED);
    state.stepGate.wake();
    state.reconnectWait.wake();
    state.pauseWake.wake();
    {
        // Wakes the exchange thread from a receive on a server that stays silent.
        std::lock_guard<std::mutex> guard(state.socketLock);
        // Shut down, not closed: the exchange thread may still be using the handle, which
        // closeTcpLink releases after the join.
        if (state.tcpSocket != net::kNoSocket) net::shutdownBoth(state.tcpSocket);
    }
    // On the exchange thread (from the cycle hook) nothing may wait for it:
    // it ends after this cycle, and the next Connect joins it.
    if (onExchangeThread()) return;

    // Not joinable when no thread was started or an earlier call joined it, so repeated calls pass
    // straight through.
    if (state.exchangeThread.joinable()) state.exchangeThread.join();
    // The system may reuse a finished thread's id, and a stale one could make onExchangeThread
    // take an unrelated thread for this one.
    state.exchangeThreadId = std::thread::id();
    closeTcpLink();
    // Cleared again because the exchange thread could have set it between the first clearing and
    // its end; after the join it no longer can.
    state.connected = false;
    state.mailbox.waitUntilEmpty();
}
