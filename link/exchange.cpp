// The exchange thread: one command and one reply a cycle, the requests they carry and the hook.
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "link/error_detail.h"
#include "link/link_internal.h"
#include "link/link_state.h"
#include "link/pacing.h"
#include "link/reconnect.h"
#include "protocol/packets.h"
#include "protocol/reply_framer.h"
#include "video/video_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Received { complete, closed, timedOut, failed, badLength };

// The bytes of the stream in state.incoming: a receive takes whatever the
// socket holds, up to the buffer's end, so that a reply usually arrives in one
// call; bytes past the current reply are the start of the next one and are
// kept for it.
struct IncomingBytes {
    std::size_t buffered = 0;  // bytes in state.incoming
    std::size_t consumed = 0;  // of which the reply handled last cycle
};

// Receives until at least needed bytes are buffered or the deadline has passed.
Received receiveAtLeast(LinkState& state, net::socket_t socket, IncomingBytes& bytes, std::size_t needed,
                        Clock::time_point deadline) {
    while (bytes.buffered < needed) {
        std::uint8_t* free = state.incoming + bytes.buffered;
        const std::size_t room = sizeof state.incoming - bytes.buffered;
        // The first receive waits within the socket's own limit; only a reply
        // that comes in pieces reads the clock.
        const std::ptrdiff_t received =
            bytes.buffered == 0
                ? net::receiveSome(socket, free, room)
                : net::receiveWithin(socket, free, room,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (received == net::kClosed) return Received::closed;
        if (received == net::kWouldBlock) return Received::timedOut;
        if (received < 0) return Received::failed;
        bytes.buffered += static_cast<std::size_t>(received);
    }
    return Received::complete;
}

// One reply at the start of state.incoming, due within the answer limit of
// sentAt. A length outside the reply's bounds is a failed receive: the framer
// never asks for more than the buffer holds, so nothing is written past it.
Received receiveReply(LinkState& state, net::socket_t socket, IncomingBytes& bytes, Clock::time_point sentAt) {
    if (bytes.consumed > 0) {
        bytes.buffered -= bytes.consumed;
        std::memmove(state.incoming, state.incoming + bytes.consumed, bytes.buffered);
        bytes.consumed = 0;
    }
    const Clock::time_point deadline = sentAt + state.limits.answer;
    for (;;) {
        const wire::ReplyFraming framing = wire::frameReply(state.incoming, bytes.buffered);
        switch (framing.state) {
        case wire::ReplyFraming::State::badLength: return Received::badLength;
        case wire::ReplyFraming::State::whole: bytes.consumed = framing.length; return Received::complete;
        case wire::ReplyFraming::State::incomplete: break;
        }
        const Received outcome = receiveAtLeast(state, socket, bytes, bytes.buffered + framing.missing, deadline);
        if (outcome != Received::complete) return outcome;
    }
}

void handleVideo(LinkState& state, std::size_t length) {
    const std::uint8_t* reply = state.incoming;
    switch (reply[wire::kReplyTypeOffset]) {
    case wire::kTypeVideoChunk: handleVideoChunk(state.video, reply, length); break;
    case wire::kTypeVideoSetup: handleVideoSetup(state.video, reply, length); break;
    default: break;
    }
}

// The mailbox's answer carried by a status, 0 when the status answers with
// success (3, 5, 6) and -1 when it answers nothing.
int answerOf(std::uint8_t status) {
    switch (status) {
#define WIRE_STATUS_ANSWER(constant, value, name, answer) \
  case value: return answer;
        WIRE_STATUS_MAP(WIRE_STATUS_ANSWER)
#undef WIRE_STATUS_ANSWER
    default: return -1;
    }
}

// The first reply's status is Connect's answer.
void completeFirstCycle(LinkState& state, std::uint8_t status) {
    const int answer = answerOf(status);
    const std::uint8_t result = answer > 0 ? static_cast<std::uint8_t>(answer) : std::uint8_t{BOT_SUCCESS};
    if (result == BOT_SUCCESS) state.connected = true;
    state.readyResult = result;
    state.readyEvent.signal();
}

// Whether there was a hook to run.
bool runCycleHook(LinkState& state) {
    std::lock_guard<std::recursive_mutex> guard(state.hookLock);
    if (state.cycleHook == nullptr) return false;
    state.cycleHook(state.cycleHookContext);
    return true;
}

// How a connection ended: its code and the words for why.
struct Ending {
    ResultCode code;
    std::string detail;
};

// The thread ends on its own: the code goes to Connect or to the waiting request.
void endWith(LinkState& state, ResultCode code, const std::string& detail, bool firstCycleComplete) {
    state.endDetail.set(detail);
    state.endResult = static_cast<std::uint8_t>(code);
    state.connected = false;
    closeTcpLink();
    if (!firstCycleComplete) {
        state.readyResult = static_cast<std::uint8_t>(code);
        state.readyEvent.signal();
    }
    state.mailbox.close(code);
}

// A reply did not come whole: the code and the words for why.
Ending receiveEnding(const LinkState& state, Received outcome, std::uint64_t cycle) {
    const std::string reply = "reply " + std::to_string(cycle) + " from " + state.peer + ": ";
    switch (outcome) {
    case Received::closed: return {BOT_CONNECTION_CLOSED, reply + "the server closed the connection"};
    case Received::timedOut:
        return {BOT_RECEIVE_FAILED, reply + "none within " + std::to_string(state.limits.answer.count()) + " ms"};
    case Received::badLength:
        return {BOT_RECEIVE_FAILED, reply + "length " + std::to_string(wire::loadU16(state.incoming)) + ", outside " +
                                        std::to_string(wire::kReplyFixedSize) + " to " +
                                        std::to_string(wire::kReplyMaxSize)};
    default: return {BOT_RECEIVE_FAILED, reply + "receive failed: " + net::lastFailure()};
    }
}

// The thread ends because CloseConnection asked, which has already released
// the requests. The socket is closed here, as CloseConnection from the cycle
// hook cannot wait to do it; a Connect still waiting for the first cycle
// learns the link is gone.
void endOnRequest(LinkState& state, bool firstCycleComplete) {
    closeTcpLink();
    if (firstCycleComplete) return;
    state.readyResult = BOT_NOT_CONNECTED;
    state.readyEvent.signal();
}

// A dropped connection that the link tries to replace (BotSetReconnect):
// until the new one's first reply, further drops belong to the same outage.
struct Outage {
    Ending last;
    Clock::time_point deadline;
};

// What the exchange thread keeps from one cycle to the next.
struct Exchange {
    net::socket_t socket = net::kNoSocket;
    IncomingBytes bytes;
    bool firstCycleComplete = false;
    pacing::Pacer pacer;  // made on the exchange thread, as it must be
    Holdings holdings;
    std::optional<Outage> outage;             // from a drop to the new connection's first reply
    Clock::time_point madeAt = Clock::now();  // when the connection in use was made
    std::chrono::milliseconds backoff{0};     // the wait before the next reconnect attempt
    int shortInARow = 0;                      // connections dropped soon after they were made
};

// The request a command carries: none in a new connection's first command,
// whose reply answers the login; then the requests again of a reconnect;
// then the callers'. Taken in one step: a request posted now goes in this
// packet or the next.
std::uint8_t requestToSend(LinkState& state, Exchange& exchange, Clock::time_point now) {
    if (exchange.outage) return 0;
    if (exchange.holdings.asking()) return exchange.holdings.takeForSending(now);
    return state.mailbox.takeForSending(now);
}

void buildCommand(LinkState& state, Exchange& exchange, std::uint8_t* bytes, Clock::time_point now) {
    wire::Command command;
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) command.driveBytes[bot] = state.driveBytes[bot].load();
    command.requestCode = requestToSend(state, exchange, now);
    wire::writeCommand(bytes, command);
}

// An answer reaches only a request that went out and waits; any other is
// counted and dropped, so that it can never pass for a later request's answer.
void handleStatus(LinkState& state, Exchange& exchange, std::uint8_t status) {
    const int answer = answerOf(status);
    if (answer < 0) return;
    const auto result = static_cast<ResultCode>(answer);
    if (exchange.holdings.asking()) {
        const std::uint8_t again = exchange.holdings.answer(result);
        if (again == 0) ++state.unrequestedAnswers;
        else if (result != BOT_SUCCESS)
            state.reconnectRecord.notTakenAgain(again, std::string(BotResultText(result)) + " (status " +
                                                           std::to_string(status) + ")");
        return;
    }
    const std::uint8_t answered = state.mailbox.answer(result);
    if (answered == 0) ++state.unrequestedAnswers;
    else if (result == BOT_SUCCESS) exchange.holdings.granted(answered);
}

void expireUnanswered(LinkState& state, Exchange& exchange, Clock::time_point arrived) {
    state.mailbox.expireUnanswered(arrived, state.limits.request);
    const std::uint8_t again = exchange.holdings.expire(arrived, state.limits.request);
    if (again != 0)
        state.reconnectRecord.notTakenAgain(again,
                                            "no answer within " + std::to_string(state.limits.request.count()) + " ms");
}

std::string millisecondsText(std::chrono::milliseconds time) { return std::to_string(time.count()) + " ms"; }

// The drop in words. A connection that did not last does not start the
// backoff afresh, and the words say so: a server that takes every connection
// and drops it is tried ever more slowly, not as fast as it answers.
std::string dropDetail(const LinkState& state, Exchange& exchange, const Ending& ending) {
    const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exchange.madeAt);
    if (lasted >= state.limits.lasting) {
        exchange.backoff = std::chrono::milliseconds(0);
        exchange.shortInARow = 0;
        return ending.detail;
    }
    ++exchange.shortInARow;
    const std::string next =
        exchange.backoff.count() > 0 ? "waits " + millisecondsText(exchange.backoff) : "goes at once";
    return ending.detail + "; " + std::to_string(exchange.shortInARow) + " connection(s) in a row dropped within " +
           millisecondsText(state.limits.lasting) + " of being made, this one after " + millisecondsText(lasted) +
           ": the next attempt " + next;
}

// The connection dropped: with BotSetReconnect, the link goes on over a new
// one; otherwise, or when none comes in time, it ends. False when it ended.
bool reconnectOrEnd(LinkState& state, Exchange& exchange, const Ending& ending) {
    const std::chrono::milliseconds limit(state.reconnectLimitMs.load());
    // Only a link that Connect connected is kept (not one whose first reply refused the login).
    if (limit.count() == 0 || !exchange.firstCycleComplete || !state.connected) {
        endWith(state, ending.code, ending.detail, exchange.firstCycleComplete);
        return false;
    }
    const Clock::time_point deadline = exchange.outage ? exchange.outage->deadline : Clock::now() + limit;
    exchange.outage = Outage{ending, deadline};
    state.reconnectRecord.dropped(ending.code, dropDetail(state, exchange, ending));
    state.mailbox.loseSent(ending.code);
    std::string failure;
    switch (reconnect(state, deadline, exchange.backoff, failure)) {
    case ReconnectOutcome::connected: break;
    case ReconnectOutcome::stopped:
        state.reconnectRecord.gaveUp("the link was closed");
        endOnRequest(state, true);
        return false;
    case ReconnectOutcome::gaveUp:
        state.reconnectRecord.gaveUp(failure);
        endWith(state, ending.code, ending.detail + "; " + failure, true);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(state.socketLock);
        exchange.socket = state.tcpSocket;
    }
    exchange.madeAt = Clock::now();
    exchange.bytes = IncomingBytes{};
    exchange.holdings.askAgain();
    return true;
}

// The first reply of a new connection answers its login: a refusal ends the
// link for good. False when it ended.
bool acceptNewLogin(LinkState& state, Exchange& exchange, std::uint8_t status) {
    const int answer = answerOf(status);
    if (answer > 0) {
        const std::string why = "the new connection's first reply refused the login: " +
                                std::string(BotResultText(static_cast<ResultCode>(answer)));
        state.reconnectRecord.gaveUp(why);
        endWith(state, exchange.outage->last.code, exchange.outage->last.detail + "; " + why, true);
        return false;
    }
    exchange.outage.reset();
    state.reconnectRecord.reconnected();
    return true;
}

// Until the next command may go: the pause after the cycle; in step mode the
// controller's step (BotStep, WaitForCycle, or the hook's return), then what is left of the pause
// since the last command.
void awaitNextCommand(LinkState& state, Exchange& exchange, bool ranHook, Clock::time_point sentAt) {
    auto pause = std::chrono::microseconds(state.pauseUs.load());
    if (state.stepMode) {
        // A request waiting for its answer lets commands go without steps, as
        // only replies can answer it (so do a reconnect's requests again); a
        // link being closed goes on to its end.
        const bool askingAgain = exchange.holdings.asking();
        if (!ranHook)
            state.stepGate.await(
                [&state, askingAgain] { return askingAgain || state.stopRequested || state.mailbox.requestOut(); });
        pause = std::chrono::duration_cast<std::chrono::microseconds>(sentAt + pause - Clock::now());
    }
    if (pause.count() > 0) exchange.pacer.pause(pause, state.pauseWake);
}

// One cycle; false when the thread has ended.
bool runCycle(LinkState& state, Exchange& exchange) {
    const net::socket_t socket = exchange.socket;
    bool& firstCycleComplete = exchange.firstCycleComplete;
    std::uint8_t command[wire::kCommandSize];
    // One reading of the clock for the command, as it goes out at once.
    const Clock::time_point sentAt = Clock::now();
    buildCommand(state, exchange, command, sentAt);
    if (!net::sendAll(socket, command, sizeof command)) {
        if (!state.stopRequested)
            return reconnectOrEnd(state, exchange,
                                  {BOT_SEND_FAILED, "sending a command to " + state.peer + ": " + net::lastFailure()});
        endOnRequest(state, firstCycleComplete);
        return false;
    }
    state.counters.countSent(sizeof command);
    const std::uint64_t cycle = state.counters.replies() + 1;
    state.recorder.record(recording::Direction::toServer, cycle, command, sizeof command);
    Received outcome = receiveReply(state, socket, exchange.bytes, sentAt);
    const Clock::time_point arrived = Clock::now();
    if (outcome != Received::complete) {
        if (state.stopRequested) {
            endOnRequest(state, firstCycleComplete);
            return false;
        }
        const Ending ending = receiveEnding(state, outcome, cycle);
        // A server that breaks the protocol is not tried again.
        if (outcome != Received::badLength) return reconnectOrEnd(state, exchange, ending);
        endWith(state, ending.code, ending.detail, firstCycleComplete);
        return false;
    }
    const std::size_t length = exchange.bytes.consumed;  // the reply's, as the framer found it
    state.recorder.record(recording::Direction::toClient, cycle, state.incoming, length);
    state.latestReply.publish(state.incoming);
    state.counters.countReply(sentAt, arrived, length);
    state.cycleNotice.replyCounted();
    state.stepGate.wake();  // a wait that would let a command go now has its reply
    handleVideo(state, length);

    const std::uint8_t status = state.incoming[wire::kReplyStatusOffset];
    if (status == wire::status::kShutdown)
        return reconnectOrEnd(state, exchange,
                              {BOT_SERVER_ENDED,
                               "the server at " + state.peer + " shut down and ended the link (status 1)"});
    if (exchange.outage) {
        if (!acceptNewLogin(state, exchange, status)) return false;
    } else if (firstCycleComplete) {
        handleStatus(state, exchange, status);
        expireUnanswered(state, exchange, arrived);
    } else {
        completeFirstCycle(state, status);
        firstCycleComplete = true;
    }
    const bool ranHook = runCycleHook(state);
    awaitNextCommand(state, exchange, ranHook, sentAt);
    return true;
}

}  // namespace

void exchangeLoop() {
    LinkState& state = linkState();
    state.exchangeThreadId = std::this_thread::get_id();
    state.cycleNotice.begin();
    state.stepGate.begin();
    Exchange exchange;
    {
        std::lock_guard<std::mutex> guard(state.socketLock);
        exchange.socket = state.tcpSocket;
    }
    for (;;) {
        if (state.stopRequested) {
            endOnRequest(state, exchange.firstCycleComplete);
            break;
        }
        if (!runCycle(state, exchange)) break;
    }
    state.exchangeThreadId = std::thread::id();
    state.stepGate.end();
    state.cycleNotice.end();
}

extern "C" BOTLINK_API void SetCycleHook(BotCycleHook hook, void* context) {
    LinkState& state = linkState();
    std::lock_guard<std::recursive_mutex> guard(state.hookLock);
    state.cycleHook = hook;
    state.cycleHookContext = context;
}
