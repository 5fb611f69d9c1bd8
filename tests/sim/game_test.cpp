// The game without sockets: logins and commands go in as packets, replies
// come out through the reply channel, and the clock is the test's, so
// lock-step and its waits are exact.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "protocol/packets.h"
#include "protocol/recording_format.h"
#include "sim/game/game.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = Game::Clock;

// Drives a Game directly and checks what it answers, when, and to whom. The fixture owns the log,
// the recording reply channel and the Game; a test calls start() first, logs clients in, then
// passes packets to command() or moves time on with advance(). The Game answers by calling back
// into Replies, where the answers pile up until take() removes them, so a test has to empty the
// channel before it can tell new replies from old. Time points are built from t0_, so no test
// sleeps.
struct SentReply {
    ClientId client;
    Bytes bytes;
    bool last;
    // Uses at(), so a reply too short to hold a status throws and fails the test instead of
    // reading past the end.
    std::uint8_t status() const { return bytes.at(wire::kReplyStatusOffset); }
};

class Replies : public ReplyChannel {
public:
    void sendReply(ClientId client, const std::uint8_t* reply, std::size_t length, bool last) override {
        // Copies the bytes, so the record does not depend on the caller's buffer once the call has
        // returned.
        sent.push_back({client, Bytes(reply, reply + length), last});
    }
    // The time point is dropped: the tests check which clients were stalled, not for how long.
    void holdReplies(ClientId client, Clock::time_point) override { held.push_back(client); }
    void disconnect(ClientId client, const std::string&) override { disconnected.push_back(client); }
    // The replies sent since the last call.
    std::vector<SentReply> take() { return std::exchange(sent, {}); }
    std::vector<SentReply> sent;
    std::vector<ClientId> held;          // by the control channel's stall
    std::vector<ClientId> disconnected;  // by its close
};

Bytes loginPacket(const std::string& team, const std::string& student) {
    Bytes packet(wire::kLoginSize);
    wire::writeLogin(packet.data(), wire::makeLogin(team, student));
    return packet;
}

// The request and bot 0's drive byte are the only fields a caller can choose; the rest keep the
// defaults of wire::Command.
Bytes commandPacket(std::uint8_t request = wire::kRequestNone, std::uint8_t driveBot0 = 0) {
    Bytes packet(wire::kCommandSize);
    wire::Command command;
    command.requestCode = request;
    command.driveBytes[0] = driveBot0;
    wire::writeCommand(packet.data(), command);
    return packet;
}

class GameTest : public ::testing::Test {
protected:
    // The log comes first because the Game is given a reference to it. The Game also refers to
    // replies_, a member that outlives it.
    void start(GameOptions options = {}) {
        log_ = std::make_unique<EventLog>(logFile_);
        game_ = std::make_unique<Game>(options, *log_, replies_);
    }
    ~GameTest() override {
        // The order matters: the Game refers to the log and the log was given the file, so each
        // goes before what it uses. Left to the members' own destruction, both would still exist
        // when the file is closed.
        game_.reset();
        log_.reset();
        std::fclose(logFile_);
    }
    // Lock-step with a wait of 1 s, and clients 1 and 2 logged in.
    void startLockstepWithTwoClients() {
        GameOptions options;
        options.lockstep = true;
        options.lockstepWait = 1000ms;
        start(options);
        login(1);
        login(2);
    }
    // Logins happen at t0_. The address is a parameter because the Game decides by it who may be a
    // referee.
    void login(ClientId id, const std::string& team = "Team", const std::string& address = "127.0.0.1",
               const std::string& student = "1") {
        game_->login(id, address, loginPacket(team, student).data(), t0_);
    }
    // The status of the one reply the command got at once.
    std::uint8_t exchange(ClientId id, std::uint8_t request = wire::kRequestNone, Clock::time_point at = {}) {
        // A default time point stands for "not given" and is replaced by t0_.
        game_->command(id, commandPacket(request).data(), at == Clock::time_point{} ? t0_ : at);
        const std::vector<SentReply> sent = replies_.take();
        // take() also returns replies left over from earlier calls, so anything a test did not
        // collect before makes this count wrong.
        EXPECT_EQ(sent.size(), 1u) << "replies to client " << id;
        EXPECT_TRUE(sent.empty() || sent[0].client == id);
        // With no reply there is no sent[0] to read; the failure is already recorded above, and
        // 0xFF merely gives the caller a value to go on with.
        return sent.empty() ? 0xFF : sent[0].status();
    }

    // Declared before log_, which start() builds on it; the destructor closes it, and a tmpfile()
    // disappears when closed.
    std::FILE* logFile_ = std::tmpfile();
    std::unique_ptr<EventLog> log_;
    Replies replies_;
    std::unique_ptr<Game> game_;
    const Clock::time_point t0_ = Clock::now();
};

TEST_F(GameTest, ABotHasOneHolderUntilItIsReleasedOrItsHolderLeaves) {
    start();
    login(1);
    login(2);
    // A request code is a base plus the bot's number, so the bases themselves mean bot 0, and
    // kRequestBotBase + 1 in later tests asks for bot 1.
    const std::uint8_t take0 = wire::kRequestBotBase, release0 = wire::kReleaseBotBase;
    EXPECT_EQ(exchange(1, take0), wire::status::kBotGranted);
    EXPECT_EQ(exchange(2, take0), wire::status::kBotHeldByOther);
    // The refused release changes nothing: client 1 can still release the bot on the next line,
    // which it could not do if it had lost it.
    EXPECT_EQ(exchange(2, release0), wire::status::kNotHolder);
    EXPECT_EQ(exchange(1, release0), wire::status::kBotReleased);
    EXPECT_EQ(exchange(2, take0), wire::status::kBotGranted);
    EXPECT_EQ(game_->snapshot().holders[0], std::optional<ClientId>(2));
    game_->leave(2, "closed the connection");
    EXPECT_EQ(game_->snapshot().holders[0], std::nullopt);
    EXPECT_EQ(exchange(1, take0), wire::status::kBotGranted);
    EXPECT_EQ(exchange(1, 0xFF), wire::status::kUnknownRequest);
}

// The control channel's requests on a client: only one still playing is
// stalled, closed or failed; not one that left, one given its last reply, or
// one never logged in.
TEST_F(GameTest, ControlRequestsReachOnlyAClientStillPlaying) {
    start();
    login(1);
    login(2);
    login(3);
    game_->leave(2, "closed the connection");
    game_->shutDown();
    // Client 3 sends a command after shutDown() and so receives its last reply. Client 1 sends
    // none, which is why it still counts as playing below.
    ASSERT_EQ(exchange(3), wire::status::kShutdown);  // its last reply
    struct Case {
        ClientId client;
        bool playing;
    };
    for (const Case& c : {Case{1, true}, Case{2, false}, Case{3, false}, Case{4, false}}) {
        EXPECT_EQ(game_->stall(c.client, 10ms), c.playing) << "client " << c.client;
        EXPECT_EQ(game_->failNext(c.client), c.playing) << "client " << c.client;
        EXPECT_EQ(game_->close(c.client), c.playing) << "client " << c.client;
    }
    // Exactly one entry in each list: the refused requests for clients 2, 3 and 4 never reached
    // the reply channel.
    EXPECT_EQ(replies_.held, std::vector<ClientId>{1});
    EXPECT_EQ(replies_.disconnected, std::vector<ClientId>{1});
}

TEST_F(GameTest, ARefereeIsOneOnlyFromAnAllowedAddress) {
    start();
    login(1);
    ASSERT_EQ(exchange(1, wire::kRequestBotBase), wire::status::kBotGranted);
    // Clients 2 and 3 send identical logins and differ only in their address, so the address alone
    // explains the different outcome.
    login(2, "", "127.0.0.1", "Referee");
    login(3, "", "10.0.0.5", "Referee");
    const Snapshot snapshot = game_->snapshot();
    // The pointers are dereferenced below, so a missing client has to end the test here.
    ASSERT_NE(snapshot.client(2), nullptr);
    ASSERT_NE(snapshot.client(3), nullptr);
    EXPECT_TRUE(snapshot.client(2)->referee);
    EXPECT_FALSE(snapshot.client(3)->referee);
    // A referee's request for a held bot is granted without taking it; an
    // ordinary client's is refused.
    EXPECT_EQ(exchange(2, wire::kRequestBotBase), wire::status::kBotGranted);
    EXPECT_EQ(exchange(3, wire::kRequestBotBase), wire::status::kBotHeldByOther);
    EXPECT_EQ(game_->snapshot().holders[0], std::optional<ClientId>(1));
}

TEST_F(GameTest, LockstepStepsOnceEveryHolderHasSentAndLeavesOutOneSilentTooLong) {
    startLockstepWithTwoClients();
    ASSERT_EQ(exchange(1, wire::kRequestBotBase), wire::status::kBotGranted);  // the only holder: one step, one reply
    game_->command(2, commandPacket(wire::kRequestBotBase + 1).data(), t0_);   // now a holder: parked
    EXPECT_TRUE(replies_.take().empty()) << "client 1 holds a bot and has not sent";
    // Taken after the first grant has already cost a step, so the checks below count only the
    // steps from here on.
    const std::uint64_t before = game_->world().steps();

    // Client 2's command is already waiting, so this one completes the set: one step is made and
    // both replies go out together.
    game_->command(1, commandPacket().data(), t0_ + 1ms);
    std::vector<SentReply> sent = replies_.take();
    ASSERT_EQ(sent.size(), 2u) << "both holders answered after one step";
    EXPECT_EQ(game_->world().steps(), before + 1);

    // Client 2 falls silent: client 1's reply waits the lock-step wait, then goes without it.
    game_->command(1, commandPacket().data(), t0_ + 2ms);
    EXPECT_TRUE(replies_.take().empty());
    game_->advance(t0_ + 999ms);
    EXPECT_TRUE(replies_.take().empty()) << "client 2 was heard from less than the wait ago";
    EXPECT_EQ(game_->nextWork(), t0_ + 1000ms) << "the moment client 2 is left out";
    game_->advance(t0_ + 1000ms);
    sent = replies_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].client, 1);
    // The second step was made without client 2, whose bot is still held but no longer holds up
    // client 1.
    EXPECT_EQ(game_->world().steps(), before + 2);
}

struct PaceCase {
    const char* name;
    Clock::duration answer;        // how long client 1 takes for each of its answers
    Clock::duration waited;        // how long the world waits for the silent client 2
    Clock::duration lateAnswer{};  // one of its first answers takes this long instead
};

// Adds only the parameter interface, because GameTest already derives from ::testing::Test and
// TestWithParam would bring in a second copy of that base.
class LockstepWaits : public GameTest, public ::testing::WithParamInterface<PaceCase> {};

// Client 1 answers every reply after the same time; client 2 takes bot 1 and
// falls silent. The world waits for it relative to client 1's answers, at
// least a tenth of the lock-step wait and at most all of it.
TEST_P(LockstepWaits, AreRelativeToTheQuickestOtherHolder) {
    startLockstepWithTwoClients();
    const Clock::duration answer = GetParam().answer;
    Clock::time_point now = t0_;
    ASSERT_EQ(exchange(1, wire::kRequestBotBase, now), wire::status::kBotGranted);
    for (int cycle = 0; cycle < 5; ++cycle) {
        // The late answer is the third of five, so two quick ones follow it and must be enough to
        // make it forgotten. With answers of 300 us and one of 30 ms the loop ends at t0_ + 31.2
        // ms.
        now += cycle == 2 && GetParam().lateAnswer > 0s ? GetParam().lateAnswer : answer;
        ASSERT_EQ(exchange(1, wire::kRequestNone, now), wire::status::kNone);
    }
    // The last moment client 2 is heard from. The wait is counted from here, although client 1
    // sends two more commands later.
    const Clock::time_point silentFrom = now;
    game_->command(2, commandPacket(wire::kRequestBotBase + 1).data(), silentFrom);
    // The clock moves on inside the argument, so client 1's command arrives one answer time after
    // the previous one and releases client 2's parked reply.
    game_->command(1, commandPacket().data(), now += answer);
    ASSERT_EQ(replies_.take().size(), 2u) << "one step for both";
    game_->command(1, commandPacket().data(), now += answer);
    ASSERT_TRUE(replies_.take().empty()) << "client 2 holds a bot and has not sent";

    const Clock::time_point leftOutAt = silentFrom + GetParam().waited;
    EXPECT_EQ(game_->nextWork(), leftOutAt);
    // Advancing to one microsecond before the moment and then to the moment itself pins the wait
    // down from both sides.
    game_->advance(leftOutAt - 1us);
    EXPECT_TRUE(replies_.take().empty()) << "left out too early";
    game_->advance(leftOutAt);
    const std::vector<SentReply> sent = replies_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].client, 1);
}

// With a factor of a thousand, 10 us gives 10 ms, which is raised to the least wait; 300 us gives
// 300 ms, which lies between the bounds; 2 ms gives 2 s, which is cut to the full 1000 ms. The
// late case expects the same wait as the second one.
INSTANTIATE_TEST_SUITE_P(
    Paces, LockstepWaits,
    ::testing::Values(PaceCase{"quickAnswersGiveTheLeastWait", 10us, 1000ms / Game::kLeastWaitShare},
                      PaceCase{"slowerAnswersAThousandTimesAsLong", 300us, 300us * Game::kPaceFactor},
                      PaceCase{"slowAnswersNoMoreThanTheWait", 2ms, 1000ms},
                      PaceCase{"oneLateAnswerForgottenAtTheNextQuickOne", 300us, 300us * Game::kPaceFactor, 30ms}),
    [](const auto& info) { return info.param.name; });

TEST_F(GameTest, ShuttingDownAnswersEveryCommandWithALastStatusOneAndReleasesParkedReplies) {
    GameOptions options;
    options.lockstep = true;
    start(options);
    login(1);
    login(2);
    ASSERT_EQ(exchange(1, wire::kRequestBotBase), wire::status::kBotGranted);
    // Client 1 holds bot 0 and has not sent since its grant, so this reply is parked and is the
    // one the shutdown has to release.
    game_->command(2, commandPacket(wire::kRequestBotBase + 1).data(), t0_);
    ASSERT_TRUE(replies_.take().empty());
    game_->shutDown();
    game_->advance(t0_ + 1ms);
    std::vector<SentReply> sent = replies_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].client, 2);
    EXPECT_EQ(sent[0].status(), wire::status::kShutdown);
    EXPECT_TRUE(sent[0].last);
    // Client 1 is answered at once although client 2 holds a bot and has not sent again: after a
    // shutdown lock-step no longer delays a reply.
    game_->command(1, commandPacket().data(), t0_ + 2ms);
    sent = replies_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status(), wire::status::kShutdown);
    EXPECT_TRUE(sent[0].last);
}

TEST_F(GameTest, FailNextAnswersOneCommandWithStatusOneAndKeepsTheClient) {
    start();
    login(1);
    EXPECT_FALSE(game_->failNext(7)) << "no such client";
    ASSERT_TRUE(game_->failNext(1));
    // The failed command asks for bot 0 on purpose, so that the holder shows whether the request
    // was carried out in spite of the status.
    game_->command(1, commandPacket(wire::kRequestBotBase).data(), t0_);
    std::vector<SentReply> sent = replies_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status(), wire::status::kShutdown);
    EXPECT_FALSE(sent[0].last);
    EXPECT_EQ(game_->snapshot().holders[0], std::nullopt) << "the failed command's request was not carried out";
    // The same request now succeeds, so the failure was used up by one command and the client is
    // still logged in.
    EXPECT_EQ(exchange(1, wire::kRequestBotBase), wire::status::kBotGranted);
}

TEST_F(GameTest, AReplayServesTheRecordedRepliesThenALastStatusOne) {
    // The process id keeps test processes running at the same time from writing to each other's
    // file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("game_replay" + std::to_string(getpid()) + ".pcapng")).string();
    std::vector<Bytes> recorded;
    {
        Bytes block(recording::kLargestPacketBlock);
        std::ofstream out(path, std::ios::binary);
        // Writes the first bytes of the shared block. The recording functions fill the block and
        // return its size, and as arguments they run before put() does, so one buffer serves for
        // the whole file. The stream closes at the end of the scope, before the file is loaded.
        const auto put = [&](std::size_t size) {
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
        };
        put(recording::writeFileHeader(block.data()));
        for (std::uint64_t cycle = 1; cycle <= 2; ++cycle) {
            const Bytes command = commandPacket(wire::kRequestNone, static_cast<std::uint8_t>(cycle));
            wire::ReplyHeader header;
            // The ball stands at 100 in the first reply and 200 in the second, so replies served
            // in the wrong order would not compare equal.
            header.ballX = static_cast<std::int32_t>(100 * cycle);
            Bytes reply(wire::kReplyFixedSize);
            wire::writeReplyHeader(reply.data(), header);
            recorded.push_back(reply);
            put(recording::writePacketBlock(block.data(), cycle, recording::Direction::toServer, cycle, command.data(),
                                            command.size()));
            put(recording::writePacketBlock(block.data(), cycle, recording::Direction::toClient, cycle, reply.data(),
                                            reply.size()));
        }
    }
    GameOptions options;
    options.replay = std::make_shared<const Replay>(Replay::load(path));
    // The file goes before the game starts, so the replay is served from the loaded object and not
    // by opening the path again.
    std::filesystem::remove(path);
    start(options);
    login(1);
    for (std::uint8_t cycle = 1; cycle <= 2; ++cycle) {
        game_->command(1, commandPacket(wire::kRequestNone, cycle).data(), t0_);
        const std::vector<SentReply> sent = replies_.take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, recorded[cycle - 1u]) << "cycle " << int{cycle};
        EXPECT_FALSE(sent[0].last);
    }
    // Both recorded cycles are used up, so a third command finds no recorded reply and ends the
    // client's game.
    game_->command(1, commandPacket().data(), t0_);
    const std::vector<SentReply> sent = replies_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status(), wire::status::kShutdown);
    EXPECT_TRUE(sent[0].last);
}

}  // namespace
