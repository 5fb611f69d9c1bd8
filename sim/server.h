// The network server: accepts clients (on 127.0.0.1 unless told otherwise), greets them, takes their
// logins and answers every command at once with one reply, all on one
// thread that waits on every socket together. Each round serves every
// client that is ready at most one step of its exchange (a packet read and
// its reply queued, or a reply sent on), the one heard from longest ago
// first, so no client delays another by more than that; a slow client never
// holds up another. When every place is taken, a newcomer takes the place
// of the connection that holds no bot and has been silent for longest. The
// world advances on its own fixed tick, or, in lock-step mode, one step per
// exchange of the longest-connected client.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/control.h"
#include "sim/event_log.h"
#include "sim/motion_log.h"
#include "sim/overview.h"
#include "sim/referee_rule.h"
#include "sim/renderer.h"
#include "sim/replay.h"
#include "sim/scenario.h"
#include "sim/sessions.h"
#include "net/socket.h"
#include "sim/video_sender.h"
#include "sim/world.h"

struct ServerOptions {
    std::string address = "127.0.0.1";  // IPv4 address to listen on
    std::uint16_t port = 3000;  // 0: any free port
    bool lockstep = false;
    // Under lock-step: how long a client that holds a bot may stay silent
    // before the world steps without it.
    std::chrono::milliseconds lockstepWait{1000};
    bool trace = false;         // each bot's position every kTraceSteps steps
    std::shared_ptr<const Replay> replay;  // serve this recording instead of the world
    bool keepWorld = false;     // otherwise the world starts afresh when the last client has left
    Scenario scenario;
    std::optional<std::uint16_t> controlPort;  // the control channel on 127.0.0.1 (0: any free port)
    std::chrono::milliseconds controlIdleLimit = control::kIdleLimit;  // a silent control connection is closed
    RefereeRule refereeFrom;  // who may log in as referee
    std::function<bool()> stopRequested;  // when it says so, start-up work (drawing the floor) ends early
};

class Server : private ControlTarget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kLoginLimit = std::chrono::seconds(5);     // from connect to a complete login
    static constexpr auto kIdleLimit = std::chrono::seconds(10);     // for each command and each reply
    static constexpr auto kShutdownLimit = std::chrono::seconds(2);  // for the last replies
    static constexpr auto kDeadlineSweep = std::chrono::milliseconds(100);  // how often time limits are checked
    static constexpr std::size_t kMaxClients = 1024;
    static constexpr std::size_t kDescriptorsKept = 64;  // for everything but clients
    static constexpr std::size_t kAcceptsPerRound = 32;
    static constexpr std::size_t kEventsPerRound = 256;
    static constexpr std::size_t kVideoServedPerRound = 4;
    static constexpr std::uint64_t kTraceSteps = 50;
    // Steps of a control channel's "step" run per round, between the rounds
    // that serve the clients: about a millisecond of the default world.
    static constexpr std::uint64_t kStepsPerSlice = 100;

    Server(const ServerOptions& options, EventLog& log);  // listens; throws std::runtime_error
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint16_t controlPort() const { return controlPort_; }
    std::size_t maxClients() const { return maxClients_; }

    // Serves until stop(); then answers each client's next command with
    // status 1, closes every connection and returns.
    void run();
    // Safe from any thread and from a signal handler.
    void stop() noexcept;

    const World& world() const { return world_; }
    std::uint64_t mostCycles() const { return mostCycles_; }  // of any one client so far
    Overview overview() const;  // on the server's thread  // on the server's thread, or before or after run()
    // Called on the server's thread after every step of the world, and when it starts afresh.
    void onStep(std::function<void(const World&)> observer) { stepObserver_ = std::move(observer); }

private:
    struct Client;
    struct ControlConnection;
    using Clients = std::map<ClientId, Client>;  // by id, which is the order they connected in

    void serveReady(Clock::time_point now);
    void acceptClients(Clock::time_point now);
    void admit(net::Accepted accepted, Clock::time_point now);
    bool makeRoom(Clock::time_point now);
    void readFrom(Client& client, Clock::time_point now);
    void flush(Client& client, Clock::time_point now);
    void watch(Client& client);
    void handleLogin(Client& client, Clock::time_point now);
    void handleCommand(Client& client, Clock::time_point now);
    void replayCommand(Client& client, Clock::time_point now);
    std::uint8_t answerRequest(Client& client, std::uint8_t code);
    void queueReply(Client& client, std::uint8_t status, Clock::time_point now);
    void applyDriveBytes();
    void stepWorld();
    // Lock-step: parks the command's reply until every client that holds a
    // bot has sent its command; then steps the world and answers them all.
    void parkForStep(Client& client, std::uint8_t status, Clock::time_point now);
    void advanceLockstep(Clock::time_point now);
    bool anyBotHeld() const;
    void beginShutdown(Clock::time_point now);
    void checkDeadlines(Clock::time_point now);
    void resumeAccepting(Clock::time_point now);
    // Closes the connection, frees the client's bots and logs why.
    void finish(Client& client, const std::string& why);
    void removeFinished();
    void resetWorld(const std::string& why);
    void releaseStalled(Clock::time_point now);

    void acceptControl(Clock::time_point now);
    void makeControlRoom(Clock::time_point now);
    void serveControl(std::uint64_t id, bool readable, bool writable, Clock::time_point now);
    // Why the connection must close, or nullptr.
    const char* answerControlLines(ControlConnection& control, Clock::time_point now);
    void sendControl(std::uint64_t id, ControlConnection& control);
    void runStepSlice(Clock::time_point now);
    bool stepping() const;
    void checkControlDeadlines(Clock::time_point now);
    void closeControl(std::uint64_t id, const std::string& why);

    // What the control channel does.
    void placeBot(std::size_t bot, const arena::Pose& pose) override;
    void placeBall(Vec2 position, Vec2 velocity) override;
    void reset() override { resetWorld("reset by the control channel"); }
    void setPaused(bool paused) override;
    bool paused() const override { return paused_; }
    void step(std::uint64_t count) override;
    std::string clientsJson() const override;
    bool stall(ClientId id, std::chrono::milliseconds time) override;
    bool close(ClientId id) override;
    bool failNext(ClientId id) override;
    Client* activeClient(ClientId id);
    bool isFirstClient(const Client& client) const;
    const Picture& videoPicture();
    int waitLimitMs(Clock::time_point now) const;

    ServerOptions options_;
    EventLog& log_;
    MotionLog motionLog_;
    std::size_t maxClients_;
    net::socket_t listener_ = net::kNoSocket;
    std::uint16_t port_ = 0;
    net::Poller poller_;
    net::Wakeup wakeup_;
    std::atomic<bool> stopRequested_{false};  // lock-free, so a signal handler may set it
    bool shuttingDown_ = false;
    Clock::time_point shutdownDeadline_{};
    Clock::time_point nextTick_{};
    Clock::time_point nextSweep_{};
    std::optional<Clock::time_point> acceptingAgainAt_;  // accepting paused: out of descriptors

    World world_;
    Sessions sessions_;
    std::unique_ptr<VideoFeed> videoFeed_;  // before the clients, whose senders refer to it
    std::unique_ptr<Renderer> videoRenderer_;
    Clients clients_;
    std::vector<ClientId> finished_;  // gone this round, removed at its end
    ClientId nextClientId_ = 1;
    std::uint64_t mostCycles_ = 0;
    std::size_t mostVideoServedInARound_ = 0;  // reported by the control channel's state
    bool paused_ = false;
    std::set<ClientId> stalled_;  // replies held back until each client's stalledUntil
    net::socket_t controlListener_ = net::kNoSocket;
    std::uint16_t controlPort_ = 0;
    std::map<std::uint64_t, ControlConnection> controls_;
    std::uint64_t nextControlId_ = 0;
    std::uint64_t stepsAsked_ = 0;  // by the control line being answered
    std::function<void(const World&)> stepObserver_;
    std::vector<net::Poller::Event> events_;
    struct Ready {
        Client* client;
        bool readable;
        bool writable;
    };
    std::vector<Ready> ready_;  // this round's clients, in the order they are served
};
