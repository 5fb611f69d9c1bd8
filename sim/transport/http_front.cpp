/*
 * Accepts connections and reads their requests on one thread, so that a slow peer costs no more
 * than a place in a list. Each round of the loop waits on the poller, reads what has come, takes
 * newcomers, then refuses the requests that ran out of time. A connection sits in waiting_ until
 * its request is complete, refused or broken off; a complete one leaves the list and goes with its
 * socket to the hand. While the loop runs, the owner reaches it only through the stop flag and the
 * wakeup.
 */
#include "sim/transport/http_front.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <optional>
#include <stdexcept>
#include <thread>

#include "sim/transport/access_token.h"
#include "sim/transport/http_request.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kWakeupKey = 0;
constexpr std::uint64_t kListenerKey = 1;
constexpr std::size_t kEventsPerRound = 256;
constexpr std::size_t kAcceptsPerRound = 32;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);  // out of descriptors: try again after
constexpr std::size_t kMostBytes = http_request::kMaxHead + http_request::kMaxBody;

std::string addressOf(const std::string& peer) { return peer.substr(0, peer.rfind(':')); }

}  // namespace

// Takes the socket over: the caller must not use it afterwards.
void refuseAndClose(net::socket_t socket, int status, const std::string& why) {
    const std::string answer = http_request::refusalAnswer({status, why});
    net::sendSome(socket, answer.data(), answer.size());
    net::endSending(socket);
    net::closeSocket(socket);
}

class HttpFront::Loop {
public:
    Loop(net::socket_t listener, Rules rules, Hand hand)
        : listener_(listener), rules_(std::move(rules)), hand_(std::move(hand)) {
        // A constructor that throws gets no destructor call, so the listener is closed here on
        // failure.
        if (!poller_.add(wakeup_.readEnd(), kWakeupKey, net::Poller::Interest::Read) ||
            !poller_.add(listener_, kListenerKey, net::Poller::Interest::Read)) {
            net::closeSocket(listener_);
            throw std::runtime_error("cannot watch the live page's listener");
        }
        // Started last, when every member the loop uses is ready.
        thread_ = std::thread([this] { run(); });
    }

    ~Loop() {
        // The flag is set before the wake, so that the loop sees it when it comes round. Only
        // after the join may this thread touch waiting_.
        stopping_ = true;
        wakeup_.wake();
        thread_.join();
        while (!waiting_.empty()) finish(waiting_.begin(), {503, "botsim is stopping"});
        net::closeSocket(listener_);
    }

private:
    struct Waiting {
        std::uint64_t key = 0;
        net::socket_t socket = net::kNoSocket;
        std::string peer;
        std::string address;
        Clock::time_point deadline;
        std::string received;
    };
    using Entry = std::list<Waiting>::iterator;

    void run() {
        std::vector<net::Poller::Event> events;
        while (!stopping_) {
            poller_.wait(events, kEventsPerRound, waitLimitMs(Clock::now()));
            const Clock::time_point now = Clock::now();
            // What has come first, so that newcomers find the places of
            // the requests that are complete.
            bool listenerReady = false;
            for (const net::Poller::Event& event : events) {
                if (event.key == kWakeupKey) wakeup_.drain();
                else if (event.key == kListenerKey) listenerReady = true;
                else readFrom(event.key);
            }
            if (listenerReady) acceptSome(now);
            resumeAccepting(now);
            // Comes last, so a request completed in this round is handed on even when its deadline
            // has just passed.
            expire(now);
        }
    }

    // The wait ends at the nearest of one second, the oldest deadline and the end of an accept
    // pause: with 250 ms to the deadline and 100 ms of pause left it is 100. Rounding up keeps 0.4
    // ms from becoming 0 and the loop from spinning; a time already past gives 0.
    int waitLimitMs(Clock::time_point now) const {
        Clock::time_point until = now + std::chrono::seconds(1);
        if (!waiting_.empty()) until = std::min(until, waiting_.front().deadline);
        if (acceptAgainAt_) until = std::min(until, *acceptAgainAt_);
        return static_cast<int>(
            std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
    }

    void acceptSome(Clock::time_point now) {
        for (std::size_t i = 0; i < kAcceptsPerRound; ++i) {
            net::Accepted accepted = net::acceptClient(listener_, net::Mode::Blocking);
            if (accepted.socket == net::kNoSocket) {
                if (accepted.failed) pauseAccepting(now);
                return;
            }
            admit(std::move(accepted), now);
        }
    }

    // A newcomer is always read: the oldest request still being read gives
    // way, of its address when that has many waiting, so that a slow peer
    // never locks anyone out.
    void admit(net::Accepted accepted, Clock::time_point now) {
        const std::string address = addressOf(accepted.peer);
        // Makes room before the newcomer is added, so the list stays within kMaxWaiting. The count
        // by address comes after, and so leaves out a request that has just given way.
        if (waiting_.size() >= kMaxWaiting) finish(waiting_.begin(), {503, "too many requests wait"});
        const auto fromThere = [&](const Waiting& waiting) { return waiting.address == address; };
        if (static_cast<std::size_t>(std::count_if(waiting_.begin(), waiting_.end(), fromThere)) >=
            kMaxWaitingPerAddress)
            finish(std::find_if(waiting_.begin(), waiting_.end(), fromThere),
                   {429, "too many requests wait from here"});
        net::setSendLimits(accepted.socket, kSendLimit, kSendBuffer);
        // Keys are not reused, so an event cannot reach a later connection that got the same
        // socket number.
        const std::uint64_t key = nextKey_++;
        if (!poller_.add(accepted.socket, key, net::Poller::Interest::Read)) {
            net::closeSocket(accepted.socket);
            return;
        }
        // Every entry gets the same limit, so adding at the end keeps the list in order of
        // deadline, which waitLimitMs and expire rely on.
        waiting_.push_back({key, accepted.socket, std::move(accepted.peer), address, now + kRequestLimit, {}});
        readFrom(key);  // a request usually comes with its connection
    }

    // If the listener stayed watched, a connection that cannot be accepted would end every wait at
    // once.
    void pauseAccepting(Clock::time_point now) {
        poller_.remove(listener_);
        acceptAgainAt_ = now + kAcceptPause;
    }

    void resumeAccepting(Clock::time_point now) {
        if (!acceptAgainAt_ || now < *acceptAgainAt_) return;
        acceptAgainAt_.reset();
        if (!poller_.add(listener_, kListenerKey, net::Poller::Interest::Read)) pauseAccepting(now);
    }

    void readFrom(std::uint64_t key) {
        const Entry entry =
            std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& waiting) { return waiting.key == key; });
        if (entry == waiting_.end()) return;
        char buffer[4096];
        // An entry left waiting holds at most kMostBytes, so room is at least 1; a read of 0 bytes
        // would look like a closed connection.
        const std::size_t room = std::min(sizeof buffer, kMostBytes + 1 - entry->received.size());
        const std::ptrdiff_t got = net::receiveWithin(entry->socket, buffer, room, std::chrono::milliseconds(0));
        if (got == net::kWouldBlock) return;
        if (got <= 0) return drop(entry);
        entry->received.append(buffer, static_cast<std::size_t>(got));
        examine(entry);
    }

    void examine(Entry entry) {
        http_request::Parsed parsed = http_request::parseHead(entry->received);
        if (parsed.refusal) return finish(entry, *parsed.refusal);
        if (!parsed.head) return;  // more to come
        const http_request::Head& head = *parsed.head;
        // Checked as soon as the head is there, so a POST can be refused before its body has come.
        if (std::optional<http_request::Refusal> refusal = check(head)) return finish(entry, *refusal);
        // With a head of 120 bytes and a body of 30 this waits for 150; bytes beyond them are not
        // passed on.
        if (entry->received.size() < head.size + head.bodySize) return;
        Request request{entry->socket, entry->peer,
                        http_request::forLibrary(head,
                                                 std::string_view(entry->received).substr(head.size, head.bodySize))};
        // From the call below the socket belongs to the hand, which may close it on another
        // thread, so the loop must let go of it first.
        poller_.remove(entry->socket);
        waiting_.erase(entry);
        // A hand that returns false must leave the socket in request, since it is closed from
        // there.
        if (!hand_(request)) refuseAndClose(request.socket, 503, "botsim is busy");
    }

    // Whether the page answers this request at all, before its body.
    std::optional<http_request::Refusal> check(const http_request::Head& head) const {
        const std::string* host = head.find("host");
        if (!host) return http_request::Refusal{400, "a Host header is needed"};
        const std::string name = http_request::hostName(*host);
        if (name.empty() || std::find(rules_.hosts.begin(), rules_.hosts.end(), name) == rules_.hosts.end())
            return http_request::Refusal{421, "botsim does not answer for this host name"};
        // The page's paths need no escapes; the library would undo them.
        if (head.target.find('%') != std::string::npos) return http_request::Refusal{400, "the page has no such path"};
        const std::string* token = head.find("x-token");
        if (head.method == "POST" && !(token && access_token::matches(*token, rules_.token)))
            return http_request::Refusal{403, "the teacher's token is needed"};
        return std::nullopt;
    }

    void expire(Clock::time_point now) {
        while (!waiting_.empty() && waiting_.front().deadline <= now)
            finish(waiting_.begin(), {408, "the request took too long"});
    }

    // Stops watching the socket before closing it, as its number may then go to a new connection.
    // The entry is invalid afterwards.
    void finish(Entry entry, const http_request::Refusal& refusal) {
        poller_.remove(entry->socket);
        refuseAndClose(entry->socket, refusal.status, refusal.why);
        waiting_.erase(entry);
    }

    void drop(Entry entry) {
        poller_.remove(entry->socket);
        net::closeSocket(entry->socket);
        waiting_.erase(entry);
    }

    const net::socket_t listener_;
    const Rules rules_;
    const Hand hand_;
    net::Poller poller_;
    net::Wakeup wakeup_;
    std::atomic<bool> stopping_{false};
    std::list<Waiting> waiting_;  // the oldest first
    std::uint64_t nextKey_ = kListenerKey + 1;
    std::optional<Clock::time_point> acceptAgainAt_;
    std::thread thread_;
};

HttpFront::HttpFront(net::socket_t listener, Rules rules, Hand hand)
    : loop_(std::make_unique<Loop>(listener, std::move(rules), std::move(hand))) {}

// Defined here, where Loop is a complete type, as unique_ptr needs.
HttpFront::~HttpFront() = default;
