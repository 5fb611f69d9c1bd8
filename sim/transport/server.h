// The network side of botsim: accepts clients (on 127.0.0.1 unless told
// otherwise), greets them, reads their logins and commands and sends the
// game's replies, all on one thread that waits on every socket together,
// the control channel's among them. Each round serves every client that is
// ready at most one step of its exchange (a packet read and handed to the
// game, or a reply sent on), the one heard from longest ago first, so no
// client delays another by more than that; a slow client never holds up
// another. When every place is taken, a newcomer takes the place of the
// connection that holds no bot and has been silent for longest.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/socket.h"
#include "sim/game/control.h"
#include "sim/game/event_log.h"
#include "sim/game/game.h"
#include "sim/transport/control_channel.h"

struct ServerOptions : GameOptions {
    std::string address = "127.0.0.1";         // IPv4 address to listen on
    std::uint16_t port = 3000;                 // 0: any free port
    std::optional<std::uint16_t> controlPort;  // the control channel on 127.0.0.1 (0: any free port)
    std::chrono::milliseconds controlIdleLimit = control::kIdleLimit;  // a silent control connection is closed
};

class Server : private ReplyChannel {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kLoginLimit = std::chrono::seconds(5);            // from connect to a complete login
    static constexpr auto kIdleLimit = std::chrono::seconds(10);            // for each command and each reply
    static constexpr auto kShutdownLimit = std::chrono::seconds(2);         // for the last replies
    static constexpr auto kDeadlineSweep = std::chrono::milliseconds(100);  // how often time limits are checked
    static constexpr std::size_t kMaxClients = 1024;
    static constexpr std::size_t kDescriptorsKept = 64;  // for everything but clients
    static constexpr std::size_t kAcceptsPerRound = 32;
    static constexpr std::size_t kEventsPerRound = 256;
    static constexpr std::size_t kVideoServedPerRound = 4;

    Server(const ServerOptions& options, EventLog& log);  // listens; throws std::runtime_error
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint16_t controlPort() const { return control_.port(); }
    std::size_t maxClients() const { return maxClients_; }

    // Serves until stop(); then answers each client's next command with
    // status 1, closes every connection and returns.
    void run();
    // Safe from any thread and from a signal handler.
    void stop() noexcept;

    // The game served: on the server's thread, or before or after run().
    Game& game() { return game_; }
    const Game& game() const { return game_; }
    // Its ask() is for any thread.
    ControlChannel& control() { return control_; }
    // Called on the server's thread at the end of every round of serving
    // (at least every kDeadlineSweep), for what reads the game now and then.
    void onRound(std::function<void()> observer) { roundObserver_ = std::move(observer); }

private:
    struct Client;
    using Clients = std::map<ClientId, Client>;  // by id, which is the order they connected in

    void serveReady(Clock::time_point now);
    void acceptClients(Clock::time_point now);
    void admit(net::Accepted accepted, Clock::time_point now);
    bool makeRoom(Clock::time_point now);
    void readFrom(Client& client, Clock::time_point now);
    void flush(Client& client, Clock::time_point now);
    void watch(Client& client);
    void sendReply(ClientId id, const std::uint8_t* reply, std::size_t length, bool last) override;
    void holdReplies(ClientId id, Clock::time_point until) override;
    void disconnect(ClientId id, const std::string& why) override;
    void beginShutdown(Clock::time_point now);
    void checkDeadlines(Clock::time_point now);
    void resumeAccepting(Clock::time_point now);
    // The one way a client leaves: closes the connection, frees the
    // client's bots and logs why; it is removed at the end of the round.
    void finish(Client& client, const std::string& why);
    void removeFinished();
    void releaseStalled(Clock::time_point now);
    int waitLimitMs(Clock::time_point now) const;

    ServerOptions options_;
    EventLog& log_;
    std::size_t maxClients_;
    net::socket_t listener_ = net::kNoSocket;
    std::uint16_t port_ = 0;
    net::Poller poller_;
    net::Wakeup wakeup_;
    std::atomic<bool> stopRequested_{false};  // lock-free, so a signal handler may set it
    bool shuttingDown_ = false;
    Clock::time_point shutdownDeadline_{};
    Clock::time_point nextSweep_{};
    std::optional<Clock::time_point> acceptingAgainAt_;  // accepting paused: out of descriptors

    Game game_;
    ControlChannel control_;
    Clients clients_;
    std::vector<ClientId> finished_;  // gone this round, removed at its end
    ClientId nextClientId_ = 1;
    std::set<ClientId> stalled_;  // replies held back until each client's stalledUntil
    std::function<void()> roundObserver_;
    std::vector<net::Poller::Event> events_;
    struct Ready {
        Client* client;
        bool readable;
        bool writable;
    };
    std::vector<Ready> ready_;  // this round's clients, in the order they are served
};
