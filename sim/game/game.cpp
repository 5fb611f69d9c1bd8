/*
 * Handles each client's login and commands, steps the world and sends the replies through the
 * ReplyChannel. A command stores its drive bytes in sessions_, has its request answered and the
 * resulting bytes applied to world_. It is then replied to at once or, for a bot holder in
 * lock-step, parked until the step. Without lock-step advance() steps the world by the clock, and
 * nextWork() tells when that is next due. An id must pass through login() before command(), which
 * looks it up with at(); leave() marks it gone and forget() erases it.
 */
#include "sim/game/game.h"

#include <algorithm>
#include <cstdio>

#include "protocol/packets.h"
#include "protocol/printable.h"
#include "sim/game/reply.h"

namespace {

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Drawn before serving starts: drawing the floor must not hold up a client.
std::unique_ptr<Renderer> drawVideoFloor(const World& world, const std::function<bool()>& stopRequested,
                                         EventLog& log) {
    const VideoSettings& video = world.scenario().video;
    log.line("drawing the floor of the video picture, " + std::to_string(video.width) + "x" +
             std::to_string(video.height));
    return std::make_unique<Renderer>(world.floor(), video.width, video.height, stopRequested);
}

const Game::Clock::duration kStep =
    std::chrono::duration_cast<Game::Clock::duration>(std::chrono::duration<double>(physics::kStepSeconds));

// A client's answer time falls at once to a quicker answer and rises an
// eighth of the way to a slower one: how quickly it answers lately.
constexpr int kAnswerSmoothing = 8;

template <typename Unit>
std::string count(Game::Clock::duration time) {
    return std::to_string(std::chrono::duration_cast<Unit>(time).count());
}

}  // namespace

std::string clientName(ClientId client) { return "client " + std::to_string(client); }

// What the game keeps of one client from login() to forget(). leave() only marks it Gone, so a
// late call such as replySent() can still find it.
struct Game::Player {
    std::string name;  // for the log
    std::string team;  // printable, from its login; empty for a referee
    ClientStage stage = ClientStage::Playing;
    std::uint64_t cycles = 0;
    Clock::time_point lastCommand{};               // or its login
    std::chrono::microseconds roundTrip{0};        // between its last two commands
    std::optional<Clock::time_point> commandRead;  // of the command whose reply is on its way
    ReplyTimes replyTimes;
    std::optional<Clock::time_point> repliedAt;  // its last reply
    std::optional<Clock::duration> answerTime;   // from a reply to its next command (kAnswerSmoothing)
    std::unique_ptr<VideoSender> video;
    bool differed = false;               // replay: its commands have left the recorded ones
    bool failNext = false;               // its next command is answered with status 1
    std::optional<std::uint8_t> parked;  // lock-step: the status of a reply that waits for the step
    bool leftOut = false;                // lock-step: the world stepped without it, as it was silent
};

Game::Game(const GameOptions& options, EventLog& log, ReplyChannel& replies)
    : options_(options),
      log_(log),
      replies_(replies),
      motionLog_(log),
      world_(options.seed ? varied(options.scenario, *options.seed) : options.scenario),
      videoRenderer_(drawVideoFloor(world_, options.stopRequested, log)),
      reply_(wire::kReplyMaxSize),
      nextTick_(Clock::now() + kStep) {}

Game::~Game() = default;

void Game::login(ClientId id, const std::string& address, const std::uint8_t* packet, Clock::time_point now) {
    const wire::Login login = wire::readLogin(packet);
    const auto text = [](const wire::TextField& field) {
        const std::string_view value = wire::fieldText(field);
        return printable(value.data(), value.size());
    };
    const std::string team = text(login.teamName);
    const std::string student = text(login.studentNumber);
    const bool refereeLogin = wire::isRefereeLogin(login);
    // The role takes both the claim in the login and an address that refereeFrom allows. A claim
    // without the address still joins, as an ordinary client.
    const bool referee = refereeLogin && options_.refereeFrom.allows(address);
    sessions_.join(id, referee);
    Player& player = players_[id];
    player.name = clientName(id);
    player.team = referee ? "" : team;
    player.lastCommand = now;
    if (referee) log_.line(player.name + " logged in as referee");
    else if (refereeLogin)
        log_.line(player.name + " logged in as referee from " + address +
                  ", served as an ordinary client: referees only from " + options_.refereeFrom.describe() +
                  " (--referee-from)");
    else log_.line(player.name + " logged in: team \"" + team + "\", student \"" + student + "\"");
}

void Game::command(ClientId id, const std::uint8_t* packet, Clock::time_point now) {
    Player& player = players_.at(id);
    // Before the first command there is only the login, and the time since then is no round trip.
    if (player.cycles > 0)
        player.roundTrip = std::chrono::duration_cast<std::chrono::microseconds>(now - player.lastCommand);
    player.lastCommand = now;
    player.commandRead = now;
    // From 800 us, an answer after 1600 us raises the time by an eighth of the difference, to 900
    // us. An answer after 400 us gives min(400, 750), so 400 us at once. The first answer is taken
    // as it is, since before then equals took.
    if (player.repliedAt) {
        const Clock::duration took = now - *player.repliedAt;
        const Clock::duration before = player.answerTime.value_or(took);
        player.answerTime = std::min(took, before + (took - before) / kAnswerSmoothing);
    }
    ++player.cycles;
    mostCycles_ = std::max(mostCycles_, player.cycles);
    // Replay branches off before the drive bytes and the request are read, so a replaying client
    // neither drives a bot nor takes one.
    if (options_.replay) return replay(id, player, packet, now);
    if (shuttingDown_) return reply(id, player, wire::status::kShutdown, true, now);
    if (player.failNext) {
        // Cleared at once so that a single command fails. That command's drive bytes and request
        // are skipped, but the client stays in play, as last is false.
        player.failNext = false;
        log_.line(player.name + " answered with status 1 by the control channel");
        return reply(id, player, wire::status::kShutdown, false, now);
    }
    const wire::Command command = wire::readCommand(packet);
    sessions_.setDriveBytes(id, command.driveBytes);
    const std::uint8_t status = answerRequest(id, player, command.requestCode);
    // Applied only after the request has been answered, since a grant or a release changes whose
    // byte drives the bot.
    applyDriveBytes();
    if (options_.lockstep && !paused_) {
        if (sessions_.holdsAnyBot(id)) {
            if (player.leftOut) {
                player.leftOut = false;
                log_.line(player.name + " is back in the lock-step");
            }
            // The reply is not sent here: advanceLockstep() sends it, in this call if nobody else
            // is awaited, otherwise in a later one.
            player.parked = status;
            return advanceLockstep(now);
        }
        // While nobody holds a bot, the longest-connected client sets the pace.
        if (!anyBotHeld() && isFirstPlayer(id)) stepOnce();
    }
    // This is reached without lock-step, during a pause, and in lock-step by clients without a
    // bot, which do not wait for the holders.
    reply(id, player, status, false, now);
}

void Game::reply(ClientId id, Player& player, std::uint8_t status, bool last, Clock::time_point now) {
    // Without video, or in a last reply, type and length stay 0 and the reply is its fixed part
    // alone.
    std::uint8_t type = 0;
    std::size_t payloadLength = 0;
    if (player.video && !last)
        type = player.video->nextPayload(
            world_.steps(), [this]() -> const Picture& { return videoRenderer_->render(world_); },
            reply_.data() + wire::kReplyPayloadOffset, payloadLength);
    // The header comes after the payload because the type and length it carries are known only
    // then. The payload was written straight to its place behind it in reply_, a buffer that the
    // next reply to any client overwrites.
    writeReplyHeader(reply_.data(), world_, status, type, payloadLength);
    if (last) player.stage = ClientStage::Leaving;
    player.repliedAt = now;
    replies_.sendReply(id, reply_.data(), wire::kReplyFixedSize + payloadLength, last);
}

void Game::replay(ClientId id, Player& player, const std::uint8_t* packet, Clock::time_point now) {
    const Replay& replay = *options_.replay;
    // Cycles count from 1, as command() has already raised the counter. With 500 recorded cycles,
    // command 500 gets the last recorded reply and command 501 gets the shut-down status.
    const std::uint64_t cycle = player.cycles;
    if (cycle > replay.cycles() || shuttingDown_) {
        // A shut-down also leads here, possibly in mid-recording; the test keeps the line about
        // the recording's end out of the log in that case.
        if (cycle == replay.cycles() + 1)
            log_.line(player.name + ": the recording ends after cycle " + std::to_string(replay.cycles()));
        return reply(id, player, wire::status::kShutdown, true, now);
    }
    // Only the first difference is logged. The recorded replies go on regardless, so one early
    // deviation does not flood the log.
    if (!player.differed) {
        const std::string difference = replay.difference(cycle, packet);
        if (!difference.empty()) {
            player.differed = true;
            log_.line(player.name + " differs from the recording first in cycle " + std::to_string(cycle) + ": " +
                      difference);
        }
    }
    const std::vector<std::uint8_t>& recorded = replay.reply(cycle);
    // The recorded bytes go out unchanged and bypass reply(), so neither the world nor a video
    // sender has a part in them.
    replies_.sendReply(id, recorded.data(), recorded.size(), false);
}

// Gives the status for the reply to this command. Video is handled here; any other code is decided
// by sessions_, and this method only logs the outcome.
std::uint8_t Game::answerRequest(ClientId id, Player& player, std::uint8_t code) {
    if (code == wire::kRequestVideo) {
        try {
            // Under lock-step each run must send the same frames in the same replies.
            const auto encoding = options_.lockstep ? VideoFeed::Encoding::InPlace : VideoFeed::Encoding::Aside;
            // The feed is made on the first request for video and shared by the senders of all
            // clients. If making it throws, videoFeed_ stays empty and the next request tries
            // again.
            if (!videoFeed_) videoFeed_ = std::make_unique<VideoFeed>(options_.scenario.video, encoding);
        } catch (const std::exception& error) {
            log_.line(player.name + " refused video: " + error.what());
            return wire::status::kVideoUnavailable;
        }
        // A client that asks again gets a new sender in place of its old one.
        player.video = std::make_unique<VideoSender>(*videoFeed_);
        const VideoSettings& video = options_.scenario.video;
        log_.line(player.name + " started video " + std::to_string(video.width) + "x" + std::to_string(video.height));
        return wire::status::kVideoStarted;
    }
    const std::uint8_t status = sessions_.request(id, code);
    const bool take = code >= wire::kRequestBotBase && code < wire::kReleaseBotBase;
    // The index means something only for a code that names a bot; the branches for an unknown
    // request and for other statuses do not use it.
    const std::size_t botIndex = take ? code - wire::kRequestBotBase : code - wire::kReleaseBotBase;
    const std::string bot = std::to_string(botIndex);
    switch (status) {
    case wire::status::kBotGranted: log_.line(player.name + " granted bot " + bot); break;
    case wire::status::kBotHeldByOther:
        // Dereferencing the holder relies on sessions_ having one whenever it answers
        // kBotHeldByOther.
        log_.line(player.name + " refused bot " + bot + ": held by client " +
                  std::to_string(*sessions_.holder(botIndex)));
        break;
    case wire::status::kBotReleased: log_.line(player.name + " released bot " + bot); break;
    case wire::status::kNotHolder:
        log_.line(player.name + " refused release of bot " + bot + ": not its holder");
        break;
    case wire::status::kUnknownRequest: log_.line(player.name + " sent unknown request " + hexByte(code)); break;
    default: break;
    }
    return status;
}

// Ends the measurement that command() began with commandRead, so the time includes any wait for a
// lock-step. Clearing commandRead means a second call for the same reply records nothing, and a
// client already forgotten is ignored.
void Game::replySent(ClientId id, Clock::time_point now) {
    const auto found = players_.find(id);
    if (found == players_.end() || !found->second.commandRead) return;
    Player& player = found->second;
    player.replyTimes.record(std::chrono::duration_cast<std::chrono::microseconds>(now - *player.commandRead));
    player.commandRead.reset();
}

void Game::leave(ClientId id, const std::string& why) {
    const auto found = players_.find(id);
    // An id without a Player is possible here and is reported with 0 cycles.
    const std::uint64_t cycles = found == players_.end() ? 0 : found->second.cycles;
    std::string text = clientName(id) + " out (" + why + ") after " + std::to_string(cycles) + " cycles";
    const std::vector<std::size_t> freed = sessions_.leave(id);
    if (!freed.empty()) text += "; bots freed:";
    for (std::size_t bot : freed) text += ' ' + std::to_string(bot);
    log_.line(text);
    applyDriveBytes();  // while its cycles are still known
    // A controller that stops its bot on the mark and quits at once has its
    // bot stopped there by leaving: graded before the world may start afresh.
    if (!freed.empty()) observeStep();
    if (found == players_.end()) return;
    // The lock-step passes over a client that is Gone: it is no longer awaited, and a reply it
    // still had parked is not sent.
    found->second.stage = ClientStage::Gone;
    found->second.video.reset();
}

void Game::forget(ClientId id) { players_.erase(id); }

void Game::everyoneLeft() {
    if (!options_.keepWorld && !shuttingDown_) restart("the last client has left");
}

// Only sets the flag. Clients learn of it from the reply to their next command, and those with a
// parked reply from the next advanceLockstep().
void Game::shutDown() { shuttingDown_ = true; }

// Copies into the world the byte that sessions_ settles on for each bot. It has to follow any
// change of holders or drive bytes, or the world would go on driving by the old ones.
void Game::applyDriveBytes() {
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) world_.setDriveByte(bot, sessions_.effectiveDriveByte(bot));
    motionLog_.update(
        world_, [this](std::size_t bot) { return sessions_.driver(bot); },
        [this](ClientId id) -> std::uint64_t {
            const auto found = players_.find(id);
            return found == players_.end() ? 0 : found->second.cycles;
        });
}

void Game::advance(Clock::time_point now) {
    if (options_.lockstep) return advanceLockstep(now);
    if (shuttingDown_ || paused_) return;
    // A late wake-up catches up a few steps, never an unbounded number.
    for (int caughtUp = 0; now >= nextTick_ && caughtUp < 10; ++caughtUp) {
        stepOnce();
        nextTick_ += kStep;
    }
    // Still behind after ten steps, the clock starts afresh and the rest of the backlog is given
    // up: with 25 steps due, ten are made and 15 skipped.
    if (now >= nextTick_) nextTick_ = now + kStep;
}

// The latest time there is stands for no timed work. In lock-step that holds while no reply is
// parked, since it is then a command that sets things going.
Game::Clock::time_point Game::nextWork() const {
    if (!options_.lockstep) return shuttingDown_ || paused_ ? Clock::time_point::max() : nextTick_;
    // A parked reply waits at most until a silent holder is left out.
    bool anyParked = false;
    // The earliest moment at which an awaited holder has been silent too long. With holders due in
    // 40 ms and 100 ms this gives 40 ms; once the first is left out, the next call gives the
    // second's time.
    Clock::time_point leftOutAt = Clock::time_point::max();
    for (const auto& [id, player] : players_) {
        if (player.stage != ClientStage::Playing) continue;
        if (player.parked) anyParked = true;
        else if (!player.leftOut && sessions_.holdsAnyBot(id))
            leftOutAt = std::min(leftOutAt, player.lastCommand + lockstepWait(id));
    }
    return anyParked ? leftOutAt : Clock::time_point::max();
}

// The world steps once every client that holds a bot has its command parked,
// leaving out those silent for longer than their wait; every parked reply
// then goes. A pause, the shut-down and a client leaving release them too.
void Game::advanceLockstep(Clock::time_point now) {
    bool anyParked = false;
    bool ready = true;
    // The first pass only finds out whether the step may happen, the second sends the replies.
    // Replying in the first would give some clients the world from before the step.
    for (auto& [id, player] : players_) {
        if (player.stage != ClientStage::Playing) continue;
        if (player.parked) {
            anyParked = true;
            continue;
        }
        // A client without a bot cannot hold up the step.
        if (!sessions_.holdsAnyBot(id)) continue;
        const Clock::duration wait = lockstepWait(id);
        if (now - player.lastCommand < wait) {
            ready = false;
            continue;
        }
        // The mark lasts until the client's next command, so its silence is logged once and not at
        // each step made without it. An overdue holder leaves ready as it is.
        if (!player.leftOut) leaveOut(id, player, wait);
    }
    // Without a parked reply there is no step, so the world stands still when every holder is
    // silent. A pause or a shut-down lets the parked replies go even if a holder is still awaited,
    // and then without a step.
    if (!anyParked || (!ready && !paused_ && !shuttingDown_)) return;
    if (!paused_ && !shuttingDown_) stepOnce();
    for (auto& [id, player] : players_) {
        if (!player.parked || player.stage != ClientStage::Playing) continue;
        const std::uint8_t status = *player.parked;
        // Taken out before replying, or the same status would go out again after the next step.
        player.parked.reset();
        if (shuttingDown_) reply(id, player, wire::status::kShutdown, true, now);
        else reply(id, player, status, false, now);
    }
}

// How long this holder may stay silent: kPaceFactor times the quickest answer among the other
// holders, but no less than most / kLeastWaitShare and no more than most.
Game::Clock::duration Game::lockstepWait(ClientId id) const {
    const Clock::duration most = options_.lockstepWait;
    const std::optional<Clock::duration> quickest = quickestAnswer(id);
    // Without another holder to compare with, the full wait applies. Past this test the product
    // below is less than most: a quickest answer of half most / kPaceFactor gives half of most,
    // unless the lower limit is higher.
    if (!quickest || *quickest >= most / kPaceFactor) return most;
    return std::max(*quickest * kPaceFactor, most / kLeastWaitShare);
}

// Of the other clients that hold a bot and have answered a reply.
std::optional<Game::Clock::duration> Game::quickestAnswer(ClientId besides) const {
    std::optional<Clock::duration> quickest;
    // Going by bots looks at a holder of two bots twice, which does not change the minimum.
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) {
        const std::optional<ClientId> holder = sessions_.holder(bot);
        // The client's own pace must not shorten its own wait.
        if (!holder || *holder == besides) continue;
        const auto found = players_.find(*holder);
        if (found == players_.end() || found->second.stage != ClientStage::Playing || !found->second.answerTime)
            continue;
        quickest = std::min(quickest.value_or(*found->second.answerTime), *found->second.answerTime);
    }
    return quickest;
}

void Game::leaveOut(ClientId id, Player& player, Clock::duration wait) {
    player.leftOut = true;
    std::string text = player.name + " left out of the lock-step: holds a bot, silent for " +
                       count<std::chrono::milliseconds>(wait) + " ms";
    // A wait below the option's can only come from another holder's answer time, so
    // quickestAnswer() has a value here and may be dereferenced.
    if (wait < options_.lockstepWait)
        text += ", while another holder answers in " + count<std::chrono::microseconds>(*quickestAnswer(id)) + " us";
    log_.line(text);
}

// A client that has had its last reply no longer counts, even while sessions_ still lists it as a
// holder.
bool Game::anyBotHeld() const {
    for (const auto& [id, player] : players_)
        if (player.stage == ClientStage::Playing && sessions_.holdsAnyBot(id)) return true;
    return false;
}

// Only the first client still playing is compared, so the commands of just one client step a world
// without holders. If each client's did, two clients would make it run twice as fast.
bool Game::isFirstPlayer(ClientId id) const {
    for (const auto& [other, player] : players_)
        if (player.stage == ClientStage::Playing) return other == id;
    return false;
}

bool Game::hasVideo(ClientId client) const {
    const auto found = players_.find(client);
    return found != players_.end() && found->second.video != nullptr;
}

void Game::stepOnce() {
    world_.step();
    if (options_.trace && world_.steps() % kTraceSteps == 0) {
        std::string text = "step " + std::to_string(world_.steps()) + ":";
        // An item that does not fit is cut off by snprintf and does not overrun the buffer.
        char item[64];
        for (std::size_t i = 0; i < wire::kBotCount; ++i) {
            const Bot& bot = world_.bot(i);
            std::snprintf(item, sizeof item, " bot%zu (%.0f, %.0f, %.2f)", i, bot.position.x, bot.position.y,
                          bot.heading);
            text += item;
        }
        std::snprintf(item, sizeof item, " ball (%.0f, %.0f)", world_.ball().position.x, world_.ball().position.y);
        log_.line(text + item);
    }
    observeStep();
}

// Besides steps, this reports changes made without one, such as a placement, a restart or a pause.
void Game::observeStep() {
    if (stepObserver_) stepObserver_(world_);
}

void Game::restart(const std::string& why) {
    world_.restart();
    applyDriveBytes();  // bots still held keep their clients' drive bytes
    log_.line(why + ": the world is back at its start");
    observeStep();
}

void Game::placeBot(std::size_t bot, const arena::Pose& pose) {
    world_.placeBot(bot, pose);
    observeStep();
}

void Game::placeBall(Vec2 position, Vec2 velocity) {
    world_.placeBall(position, velocity);
    observeStep();
}

void Game::setPaused(bool paused) {
    // A repeated pause or resume is neither logged again nor allowed to move the next tick.
    if (paused == paused_) return;
    paused_ = paused;
    // During a pause nextTick_ falls behind the clock. Without a new start, advance() would take
    // the pause for a backlog and make up to ten steps at once on resuming.
    nextTick_ = Clock::now() + std::chrono::milliseconds(10);
    log_.line(paused ? "paused by the control channel" : "resumed by the control channel");
    observeStep();  // so that what shows the world shows the pause
}

// Null for an id that is unknown, leaving or gone, so stall(), close() and failNext() report those
// as not found.
Game::Player* Game::playing(ClientId id) {
    const auto found = players_.find(id);
    return found == players_.end() || found->second.stage != ClientStage::Playing ? nullptr : &found->second;
}

bool Game::stall(ClientId client, std::chrono::milliseconds time) {
    Player* player = playing(client);
    if (!player) return false;
    replies_.holdReplies(client, Clock::now() + time);
    log_.line(player->name + " stalled for " + std::to_string(time.count()) + " ms by the control channel");
    return true;
}

bool Game::close(ClientId client) {
    if (!playing(client)) return false;
    replies_.disconnect(client, "closed by the control channel");
    return true;
}

bool Game::failNext(ClientId client) {
    Player* player = playing(client);
    if (!player) return false;
    // Takes effect in command(). Asking twice before the next command still fails only one.
    player->failNext = true;
    return true;
}

Snapshot Game::snapshot() const {
    Snapshot snapshot;
    snapshot.steps = world_.steps();
    snapshot.paused = paused_;
    snapshot.bots = world_.bots();
    snapshot.ball = world_.ball();
    for (const auto& [id, player] : players_) {
        if (player.stage != ClientStage::Playing) continue;
        // The values go by position, so their order has to match the fields of the snapshot's
        // client entry.
        snapshot.clients.push_back({id, player.team, sessions_.isReferee(id), player.cycles,
                                    player.replyTimes.percentile99(), player.roundTrip.count(),
                                    player.video != nullptr});
    }
    snapshot.mostVideoServedInARound = mostVideoServed_;
    // The holders come straight from sessions_, so a client that is leaving is missing from the
    // list above but can still be named here until leave() frees its bots.
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) snapshot.holders[bot] = sessions_.holder(bot);
    return snapshot;
}
