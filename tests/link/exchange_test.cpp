// The exchange cycle: command packets, replies in any pieces, the end of the link.
#include <mutex>
#include <numeric>
#include <random>

#include "tests/link/link_fixture.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

using ExchangeTest = LinkTest;

// A reply whose every field tells the cycle it belongs to.
Reply replyForCycle(int cycle) {
    // Eight bots use only the first eight of each hundred, so the numbers of two cycles never
    // meet: bot 7 in cycle 3 gets x 307, y -307 and angle 3.5. One value is enough to tell which
    // reply it came from.
    Reply reply;
    for (int b = 0; b < 8; ++b) {
        reply.bots[b].x = cycle * 100 + b;
        reply.bots[b].y = -(cycle * 100 + b);
        reply.bots[b].angle = static_cast<float>(cycle) + 0.5f;
        for (int s = 0; s < 3; ++s)
            for (int c = 0; c < 3; ++c) reply.bots[b].sensors[s][c] = static_cast<std::uint8_t>(cycle + s * 3 + c);
    }
    reply.ballX = cycle;
    reply.ballY = -cycle;
    return reply;
}

struct SplitCase {
    const char* name;
    // Sizes of the leading pieces; the rest of the reply goes out as the last piece, so an empty
    // list sends it whole.
    std::vector<std::size_t> pieces;
};

class ReplySplitTest : public LinkTest, public ::testing::WithParamInterface<SplitCase> {};

// The server answers each command with the reply of that cycle, cut into the case's pieces, and
// the test reads the last published reply once the link is closed. Closing first matters: the
// getters are separate calls, and a running link could publish a new reply between two of them.
TEST_P(ReplySplitTest, ReplyInPiecesIsAssembledAndTheNextCycleFollows) {
    const auto& pieces = GetParam().pieces;
    std::atomic<int> lastCycle{-1};
    FakeServer server([&](FakeConnection& connection) {
        if (!connection.handshake()) return;
        for (int cycle = 0; connection.receiveCommand(); ++cycle) {
            Reply reply = replyForCycle(cycle);
            reply.payload.assign(50, 0xEE);  // a payload of no video type is received and ignored
            if (!connection.sendPieces(reply.bytes(), pieces, 1ms)) return;
            // Set only after the whole reply was sent, so a value of 3 means that replies 0 to 3
            // are out.
            lastCycle = cycle;
        }
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return lastCycle >= 3; }, 10s, "four replies sent"));
    CloseConnection();
    // The link may end before it reads the last reply sent, never before it
    // handled the one before (it asked for the next cycle after that).
    const int cycle = GetBallXPos();
    EXPECT_GE(cycle, 2);
    EXPECT_EQ(GetXPos(7), cycle * 100 + 7);
    EXPECT_EQ(GetYPos(7), -(cycle * 100 + 7));
    EXPECT_EQ(GetBallXPos(), cycle);
    EXPECT_EQ(GetBallYPos(), -cycle);
    // The three sensor bytes fill the value from the top and the lowest byte stays zero: cycle 3
    // gives 9, 10 and 11, and so 0x090A0B00.
    EXPECT_EQ(GetPhotoSensorValue(7, 2), static_cast<std::uint32_t>(cycle + 6) << 24 |
                                             static_cast<std::uint32_t>(cycle + 7) << 16 |
                                             static_cast<std::uint32_t>(cycle + 8) << 8);
    for (const Command& command : server.commands()) {
        EXPECT_EQ(command.length, 12);
        EXPECT_EQ(command.reserved, 0);
    }
}

// With its 50 payload bytes the reply is 254 bytes long, so a first piece of 253 leaves one byte.
// The sizes of manyPieces add up to 213 and leave 41, and its piece of 80 runs across the end of
// the fixed part into the payload.
INSTANTIATE_TEST_SUITE_P(Splits, ReplySplitTest,
                         ::testing::Values(SplitCase{"whole", {}}, SplitCase{"lengthBytesApart", {1}},
                                           SplitCase{"afterLength", {2}}, SplitCase{"insideBots", {2, 100}},
                                           SplitCase{"manyPieces", {1, 1, 1, 3, 7, 20, 40, 60, 80}},
                                           SplitCase{"lastByteAlone", {253}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Several replies sent at once: the server may run ahead of the client, and a
// reply may arrive glued to the one before it. Each cycle takes exactly one
// reply, in order, whatever piece of the stream it arrived in.
struct GluedCase {
    const char* name;
    std::vector<std::size_t> payloadSizes;  // of the replies sent together
    std::size_t heldBack;                   // bytes of the last one sent only when its cycle comes
};

class GluedRepliesTest : public LinkTest, public ::testing::WithParamInterface<GluedCase> {};

// The first command releases the joined stream of replies, less the bytes held back, and the hook
// notes the ball position of each cycle. As ballX equals the cycle number, a reply lost, doubled
// or taken out of order breaks the sequence 0, 1, 2 and so on.
TEST_P(GluedRepliesTest, EachCycleTakesTheNextReplyOfTheStream) {
    const GluedCase& glued = GetParam();
    const int together = static_cast<int>(glued.payloadSizes.size());
    Bytes stream;
    for (int cycle = 0; cycle < together; ++cycle) {
        Reply reply = replyForCycle(cycle);
        reply.payload.assign(glued.payloadSizes[cycle], 0xEE);
        const Bytes bytes = reply.bytes();
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // Two replies without payload and kReplyFixedSize - 1 bytes held back leave kReplyFixedSize +
    // 1 to send: the first reply and one byte of the next one's length.
    const std::size_t sentFirst = stream.size() - glued.heldBack;
    FakeServer server([&](FakeConnection& connection) {
        if (!connection.handshake() || !connection.receiveCommand()) return;
        if (!connection.send(Bytes(stream.begin(), stream.begin() + sentFirst))) return;
        // Waits for the command of the last joined reply, which the link sends only after it has
        // taken the ones before; then the rest may follow.
        for (int cycle = 1; cycle < together; ++cycle)
            if (!connection.receiveCommand()) return;
        if (!connection.send(Bytes(stream.begin() + sentFirst, stream.end()))) return;
        // The loop counts from 0 again, so adding together carries the numbering on: after three
        // joined replies the next one is 3.
        connection.replyLoop([&](int cycle, const Command&) { return replyForCycle(together + cycle); });
    });

    struct Seen {
        std::mutex lock;
        std::vector<int> balls;
    } seen;
    // Set before the connect, as a later hook could miss cycle 0, with which the expected sequence
    // starts.
    SetCycleHook(
        [](void* context) {
            auto& s = *static_cast<Seen*>(context);
            std::lock_guard<std::mutex> guard(s.lock);
            s.balls.push_back(GetBallXPos());
        },
        &seen);
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    // Three cycles beyond the joined replies show that the link is back in step with single ones.
    const int wanted = together + 3;
    const auto seenAll = [&] {
        std::lock_guard<std::mutex> guard(seen.lock);
        return static_cast<int>(seen.balls.size()) >= wanted;
    };
    // Also stops when the link ends, so that a broken stream fails at once and not after ten
    // seconds.
    ASSERT_TRUE(waitUntil([&] { return seenAll() || !linkState().connected; }, 10s, "the hook's view of every cycle"));
    ASSERT_TRUE(seenAll()) << "the link ended before the hook had seen every cycle";
    CloseConnection();
    std::vector<int> expected(wanted);
    std::iota(expected.begin(), expected.end(), 0);
    std::lock_guard<std::mutex> guard(seen.lock);
    seen.balls.resize(wanted);
    EXPECT_EQ(seen.balls, expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, GluedRepliesTest,
                         ::testing::Values(GluedCase{"twoSmall", {0, 0}, 0}, GluedCase{"threeMixed", {0, 500, 0}, 0},
                                           GluedCase{"fullReplyThenSmall", {wire::kMaxPayload, 0}, 0},
                                           GluedCase{"smallThenFull", {300, wire::kMaxPayload}, 0},
                                           GluedCase{"nextCutAfterOneLengthByte", {0, 0}, wire::kReplyFixedSize - 1},
                                           GluedCase{"nextCutAfterItsLength", {0, 0}, wire::kReplyFixedSize - 2},
                                           GluedCase{"nextMissingItsLastByte", {0, wire::kMaxPayload}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

class BadLengthTest : public LinkTest, public ::testing::WithParamInterface<int> {};

// Ordinary commands get a well-formed reply, so Connect succeeds and only the request that
// StartVideo sends meets the bad length. The second call finds the link already ended and reports
// that instead.
TEST_P(BadLengthTest, ReplyLengthOutsideTheBoundsEndsTheLinkAsAFailedReceive) {
    const int length = GetParam();
    FakeServer server(serveReplies([length](int, const Command& command) -> std::optional<Reply> {
        Reply reply;
        if (command.requestCode != 0) {
            reply.lengthOverride = length;
            reply.payload.assign(wire::kMaxPayload + 100, 0xAB);  // more bytes than any reply may carry
        }
        return reply;
    }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    EXPECT_EQ(StartVideo(), BOT_RECEIVE_FAILED);
    EXPECT_FALSE(linkState().connected);
    EXPECT_EQ(StartVideo(), BOT_NOT_CONNECTED);
}

// The lengths run from values smaller than the two-byte length field itself, over 203 and 10205 on
// either side of the bounds, to 65535, the largest the field can hold.
INSTANTIATE_TEST_SUITE_P(Lengths, BadLengthTest, ::testing::Values(0, 1, 2, 12, 203, 10205, 65535),
                         [](const auto& info) { return "length" + std::to_string(info.param); });

TEST_F(ExchangeTest, SilentServerEndsTheLinkWithinTheLimit) {
    linkState().limits.answer = 200ms;
    FakeServer server([](FakeConnection& connection) {
        if (!connection.handshake()) return;
        connection.replyLoop([](int cycle, const Command&) -> std::optional<Reply> {
            if (cycle < 3) return withStatus(0);
            return std::nullopt;
        });
        connection.stall();
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    EXPECT_EQ(RequestBot(0), BOT_RECEIVE_FAILED);
}

// The limit covers the reply as a whole. Were it restarted at each received byte, 204 bytes at 100
// ms would arrive in about 20 s and the request would succeed.
TEST_F(ExchangeTest, TricklingServerCannotStretchAReplyPastTheLimit) {
    linkState().limits.answer = 300ms;
    FakeServer server([](FakeConnection& connection) {
        if (!connection.handshake() || !connection.receiveCommand()) return;
        connection.send(withStatus(0).bytes());
        if (!connection.receiveCommand()) return;
        // One byte every 100 ms: each receive is quick, the reply never completes in time.
        std::vector<std::size_t> bytes(wire::kReplyFixedSize, 1);
        connection.sendPieces(withStatus(0).bytes(), bytes, 100ms);
    });
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    EXPECT_EQ(RequestBot(0), BOT_RECEIVE_FAILED);
}

TEST_F(ExchangeTest, QueriesNeverMixTwoReplies) {
    // Every multi-byte field repeats one byte, different in each reply; a value
    // read while a reply is being published would show two different bytes.
    FakeServer server(serveReplies([](int cycle, const Command&) -> std::optional<Reply> {
        Reply reply;
        const std::uint8_t v = static_cast<std::uint8_t>(cycle);
        // The multiplication copies v into all four bytes: 3 gives 0x03030303. It is done
        // unsigned, as larger products exceed a signed 32-bit integer.
        const std::int32_t repeated = static_cast<std::int32_t>(0x01010101u * v);
        for (auto& bot : reply.bots) {
            bot.x = bot.y = repeated;
            for (auto& sensor : bot.sensors) sensor[0] = sensor[1] = sensor[2] = v;
        }
        reply.ballX = reply.ballY = repeated;
        return reply;
    }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    const auto sameBytes = [](std::uint32_t value, int count) {
        for (int i = 1; i < count; ++i)
            if (((value >> (8 * i)) & 0xFF) != (value & 0xFF)) return false;
        return true;
    };
    int mixed = 0;
    for (int i = 0; server.commands().size() < 200; ++i) {
        mixed += !sameBytes(static_cast<std::uint32_t>(GetXPos(i)), 4);
        mixed += !sameBytes(static_cast<std::uint32_t>(GetBallYPos()), 4);
        // The shift drops the low byte, which holds no sensor data.
        mixed += !sameBytes(GetPhotoSensorValue(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)) >> 8, 3);
    }
    EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace testing_support
