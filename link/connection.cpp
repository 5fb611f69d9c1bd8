// Opening and closing the link: Connect, the handshake, CloseConnection.
#include <algorithm>
#include <cstring>
#include <system_error>

#include "link/host_lookup.h"
#include "link/link_internal.h"
#include "link/link_state.h"
#include "link/module.h"
#include "link/text.h"
#include "protocol/packets.h"

namespace {

using Clock = std::chrono::steady_clock;

// Receives the greeting, which may come in pieces: its length field, then up
// to the bytes it announces (never more than a greeting's size), all within
// limit. Returns the bytes received; when none came, 0 if the server closed
// and -1 on a failure or when the limit passed.
std::ptrdiff_t receiveGreeting(net::socket_t socket, std::uint8_t* greeting, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    std::size_t received = 0;
    for (;;) {
        const std::size_t announced = received < 2 ? 2 : wire::loadU16(greeting);
        if (received >= std::clamp<std::size_t>(announced, 2, wire::kGreetingSize)) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const std::ptrdiff_t got =
            net::receiveWithin(socket, greeting + received, wire::kGreetingSize - received, left);
        if (got <= 0) return received > 0 ? static_cast<std::ptrdiff_t>(received) : got;
        received += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(received);
}

ResultCode checkGreeting(const std::uint8_t* greeting, std::ptrdiff_t received) {
    if (received < 0) return BOT_RECEIVE_FAILED;
    if (received == 0) return BOT_CLOSED_BEFORE_GREETING;
    switch (wire::checkGreeting(greeting, static_cast<std::size_t>(received))) {
        case wire::GreetingFault::lengthMismatch: return BOT_GREETING_LENGTH_MISMATCH;
        case wire::GreetingFault::wrongMagic: return BOT_WRONG_MAGIC;
        case wire::GreetingFault::wrongVersion: return BOT_WRONG_VERSION;
        case wire::GreetingFault::none: break;
    }
    return BOT_SUCCESS;
}

void resetDriveBytes(LinkState& state) {
    const std::uint8_t initial = state.refereeMode ? wire::kRefereeIdle : 0;
    for (auto& byte : state.driveBytes) byte.store(initial);
}

// A socket that the handshake created and that is not yet handed on.
void storeSocket(LinkState& state, net::socket_t socket) {
    std::lock_guard<std::mutex> guard(state.socketLock);
    state.tcpSocket = socket;
}

}  // namespace

void closeSocket() {
    LinkState& state = linkState();
    std::lock_guard<std::mutex> guard(state.socketLock);
    if (state.tcpSocket != net::kNoSocket) {
        net::closeSocket(state.tcpSocket);
        state.tcpSocket = net::kNoSocket;
    }
    for (; state.socketStartups > 0; --state.socketStartups) net::cleanup();
}

ResultCode openTcpLink(const std::string& host, std::uint16_t port, const std::string& teamName,
                       const std::string& studentNumber) {
    LinkState& state = linkState();
    if (!net::startup()) return BOT_SOCKET_STARTUP_FAILED;
    {
        std::lock_guard<std::mutex> guard(state.socketLock);
        ++state.socketStartups;
    }
    std::uint32_t address = 0;
    const LookupOutcome lookup = lookUpHost(host, state.lookUpHostName, state.limits.connect, address);
    if (lookup != LookupOutcome::found) {
        closeSocket();
        return lookup == LookupOutcome::noThread ? BOT_THREAD_START_FAILED : BOT_HOST_NOT_FOUND;
    }
    net::socket_t socket = net::openStream();
    if (socket == net::kNoSocket) {
        closeSocket();
        return BOT_SOCKET_CREATE_FAILED;
    }
    storeSocket(state, socket);
    if (!net::setReceiveLimit(socket, state.limits.answer)) {
        closeSocket();
        return BOT_SOCKET_CREATE_FAILED;
    }
    if (!net::connectWithin(socket, address, port, state.limits.connect)) {
        closeSocket();
        return BOT_CONNECT_FAILED;
    }
    if (!net::setNoDelay(socket)) {
        closeSocket();
        return BOT_NODELAY_FAILED;
    }

    std::uint8_t greeting[wire::kGreetingSize] = {};
    const std::ptrdiff_t received = receiveGreeting(socket, greeting, state.limits.answer);
    if (received > 0)
        state.recorder.record(recording::Direction::toClient, 0, greeting, static_cast<std::size_t>(received));
    ResultCode code = checkGreeting(greeting, received);
    if (code != BOT_SUCCESS) {
        closeSocket();
        return code;
    }

    std::uint8_t login[wire::kLoginSize];
    wire::writeLogin(login, wire::makeLogin(teamName, studentNumber));
    if (!net::sendAll(socket, login, sizeof login)) {
        closeSocket();
        return BOT_SEND_FAILED;
    }
    state.recorder.record(recording::Direction::toServer, 0, login, sizeof login);
    state.counters.countHandshake(static_cast<std::size_t>(received), sizeof login);
    return BOT_SUCCESS;
}

bool onExchangeThread() {
    return linkState().exchangeThreadId.load() == std::this_thread::get_id();
}

extern "C" BOTLINK_API ResultCode Connect(const wchar_t* teamName, const wchar_t* studentNumber,
                                          const wchar_t* host, uint16_t port, uint8_t) {
    LinkState& state = linkState();
    if (onExchangeThread()) return BOT_ON_EXCHANGE_THREAD;
    if (state.connected) return BOT_ALREADY_CONNECTED;
    CloseConnection();
    state.recorder.forgetVideoSetup();
    startRecordingFromEnvironment();
    state.counters.reset();
    state.stopRequested = false;
    state.readyEvent.reset();

    const std::string narrowTeam = narrowText(teamName);
    const std::string narrowStudent = narrowText(studentNumber);
    const std::string narrowHost = narrowText(host);
    state.refereeMode = narrowTeam.empty() && narrowStudent == "Referee";

    ResultCode code = openTcpLink(narrowHost, port, narrowTeam, narrowStudent);
    if (code != BOT_SUCCESS) return code;

    state.endResult = 0;
    state.mailbox.open();
    resetDriveBytes(state);

    pinLinkModule();
    try {
        state.exchangeThread = std::thread(exchangeLoop);
    } catch (const std::system_error&) {
        closeSocket();
        return BOT_THREAD_START_FAILED;
    }
    state.readyEvent.wait();
    return state.readyResult;
}

extern "C" BOTLINK_API void CloseConnection(void) {
    LinkState& state = linkState();
    state.stopRequested = true;
    state.connected = false;
    state.mailbox.close(BOT_NOT_CONNECTED);
    {
        // Wakes the exchange thread from a receive on a server that stays silent.
        std::lock_guard<std::mutex> guard(state.socketLock);
        if (state.tcpSocket != net::kNoSocket) net::shutdownBoth(state.tcpSocket);
    }
    // On the exchange thread (from the cycle hook) nothing may wait for it:
    // it ends after this cycle, and the next Connect joins it.
    if (onExchangeThread()) return;

    if (state.exchangeThread.joinable()) state.exchangeThread.join();
    state.exchangeThreadId = std::thread::id();
    closeSocket();
    state.connected = false;
    state.mailbox.waitUntilEmpty();
}
