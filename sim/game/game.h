// The game botsim serves: who is logged in and holds which bot, the answer
// to each command, the world and its clock (real time, or lock-step), the
// video feed, the replay of a recording, and the answers to the control
// channel's requests. It knows nothing of sockets: the connections hand it
// each client's packets and send the replies it gives back, at once or,
// under lock-step, once the world has stepped.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/game/control.h"
#include "sim/game/event_log.h"
#include "sim/game/motion_log.h"
#include "sim/game/referee_rule.h"
#include "sim/world/renderer.h"
#include "sim/game/replay.h"
#include "sim/game/reply_times.h"
#include "sim/world/scenario.h"
#include "sim/game/sessions.h"
#include "sim/game/snapshot.h"
#include "sim/game/video_sender.h"
#include "sim/world/world.h"

struct GameOptions {
    bool lockstep = false;
    // Under lock-step: the longest a client that holds a bot may stay silent
    // before the world steps without it (see Game::kPaceFactor).
    std::chrono::milliseconds lockstepWait{1000};
    bool trace = false;                    // each bot's position every kTraceSteps steps
    std::shared_ptr<const Replay> replay;  // serve this recording instead of the world
    bool keepWorld = false;                // otherwise the world starts afresh when the last client has left
    Scenario scenario;
    std::optional<std::uint64_t> seed;    // varies the scenario within its vary block; none: as written
    RefereeRule refereeFrom;              // who may log in as referee
    std::function<bool()> stopRequested;  // when it says so, start-up work (drawing the floor) ends early
};

// How the game's replies reach their clients.
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    // The reply to the client's last command; after a last one the connection closes.
    virtual void sendReply(ClientId client, const std::uint8_t* reply, std::size_t length, bool last) = 0;
    // The client's replies wait until then before they are sent.
    virtual void holdReplies(ClientId client, std::chrono::steady_clock::time_point until) = 0;
    // The connection closes now (why, for the log); the client leaves.
    virtual void disconnect(ClientId client, const std::string& why) = 0;
};

// "client 3": how the log names a client.
std::string clientName(ClientId client);

class Game : public ControlTarget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t kTraceSteps = 50;
    // Under lock-step the world waits for a holder's command at most
    // kPaceFactor times as long as the quickest other holder takes to answer
    // its reply, never less than lockstepWait / kLeastWaitShare and never
    // more than lockstepWait: one slow holder cannot set everyone's pace,
    // while a holder that answers as soon as it has its reply is always
    // waited for.
    static constexpr int kPaceFactor = 1000;
    static constexpr int kLeastWaitShare = 10;

    // Draws the floor of the video picture; throws std::runtime_error.
    Game(const GameOptions& options, EventLog& log, ReplyChannel& replies);
    ~Game() override;
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // A client's login packet; address: where it connected from, without the port.
    void login(ClientId client, const std::string& address, const std::uint8_t* packet, Clock::time_point now);
    // A logged-in client's command packet. Its reply goes through the reply
    // channel at once, or under lock-step once the world has stepped.
    void command(ClientId client, const std::uint8_t* packet, Clock::time_point now);
    // The client's reply to a command is out, to its last byte.
    void replySent(ClientId client, Clock::time_point now);
    // The client is gone (why, for the log): its bots are free, and it plays
    // no more. Every departure comes here, once.
    void leave(ClientId client, const std::string& why);
    // Forgets a client gone, between two rounds: a reply being sent may be
    // what ended it.
    void forget(ClientId client);
    // Every connection has gone: the world starts afresh unless it is kept.
    void everyoneLeft();
    // From now on every command is answered with status 1, the last reply;
    // replies that wait for a step go at once, with status 1.
    void shutDown();

    // Runs the clock: the steps due in real time, or under lock-step the
    // step every holder has sent its command for. Called every round.
    void advance(Clock::time_point now);
    // When advance() has work next, at the latest.
    Clock::time_point nextWork() const;

    bool holdsAnyBot(ClientId client) const { return sessions_.holdsAnyBot(client); }
    bool hasVideo(ClientId client) const;
    std::uint64_t mostCycles() const { return mostCycles_; }  // of any one client so far
    // The most clients with video the transport served in one round.
    void videoServed(std::size_t clients) { mostVideoServed_ = std::max(mostVideoServed_, clients); }
    // Called after every step of the world, when it starts afresh, when a
    // bot or the ball is placed and when it pauses or resumes.
    void onStep(std::function<void(const World&)> observer) { stepObserver_ = std::move(observer); }

    void stepOnce();  // one step of the world, whatever its clock

    // The control channel's requests.
    const World& world() const override { return world_; }
    void placeBot(std::size_t bot, const arena::Pose& pose) override;
    void placeBall(Vec2 position, Vec2 velocity) override;
    void reset() override { restart("reset by the control channel"); }
    void setPaused(bool paused) override;
    bool paused() const override { return paused_; }
    // Kept for the control channel, which runs them: takeStepsAsked().
    void step(std::uint64_t count) override { stepsAsked_ = count; }
    std::uint64_t takeStepsAsked() { return std::exchange(stepsAsked_, 0); }
    Snapshot snapshot() const override;
    // False when no such client is playing.
    bool stall(ClientId client, std::chrono::milliseconds time) override;
    bool close(ClientId client) override;
    bool failNext(ClientId client) override;

private:
    struct Player;

    void restart(const std::string& why);  // the world back at its start

    void reply(ClientId id, Player& player, std::uint8_t status, bool last, Clock::time_point now);
    void replay(ClientId id, Player& player, const std::uint8_t* packet, Clock::time_point now);
    std::uint8_t answerRequest(ClientId id, Player& player, std::uint8_t code);
    void applyDriveBytes();
    void advanceLockstep(Clock::time_point now);
    // How long the world waits for this holder's command.
    Clock::duration lockstepWait(ClientId id) const;
    std::optional<Clock::duration> quickestAnswer(ClientId besides) const;
    void leaveOut(ClientId id, Player& player, Clock::duration wait);
    bool anyBotHeld() const;
    bool isFirstPlayer(ClientId id) const;
    void observeStep();
    Player* playing(ClientId id);

    GameOptions options_;
    EventLog& log_;
    ReplyChannel& replies_;
    MotionLog motionLog_;
    World world_;
    Sessions sessions_;
    std::unique_ptr<Renderer> videoRenderer_;
    std::unique_ptr<VideoFeed> videoFeed_;  // before the players, whose senders refer to it
    std::map<ClientId, Player> players_;    // by id, which is the order they connected in
    std::vector<std::uint8_t> reply_;       // the reply being made
    std::uint64_t mostCycles_ = 0;
    std::size_t mostVideoServed_ = 0;
    std::uint64_t stepsAsked_ = 0;  // by the control request being answered
    bool paused_ = false;
    bool shuttingDown_ = false;
    Clock::time_point nextTick_{};
    std::function<void(const World&)> stepObserver_;
};
