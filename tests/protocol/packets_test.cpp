// The wire format: each packet written and read back, its bytes where the
// other end expects them, and the checks the client makes on a greeting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protocol/packets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills the bots with values that differ from one to the next, so that swapped records or fields
// show up in the comparison. Bot 0 gets x -3500, y 0 and angle -2.0; bot 7 gets x 3500, y -539 and
// angle 1.5.
wire::ReplyHeader sampleHeader(std::uint16_t length, std::uint8_t status, std::uint8_t type) {
    wire::ReplyHeader header;
    header.length = length;
    header.status = status;
    header.type = type;
    for (std::size_t b = 0; b < wire::kBotCount; ++b) {
        wire::BotRecord& bot = header.bots[b];
        bot.x = static_cast<std::int32_t>(b) * 1000 - 3500;
        // The cast comes before the minus sign: negating the unsigned index itself would wrap to a
        // huge value.
        bot.y = -static_cast<std::int32_t>(b) * 77;
        bot.angle = static_cast<float>(b) * 0.5f - 2.0f;
        for (std::size_t s = 0; s < wire::kSensorCount; ++s)
            for (std::size_t c = 0; c < 3; ++c) bot.sensors[s][c] = static_cast<std::uint8_t>(b * 30 + s * 3 + c);
    }
    // The two extremes of the range need the sign and all four bytes of each ball coordinate to
    // survive.
    header.ballX = std::numeric_limits<std::int32_t>::min();
    header.ballY = std::numeric_limits<std::int32_t>::max();
    return header;
}

// Compares field by field, so that a failure names the field and, through the trace, the bot.
void expectSameHeader(const wire::ReplyHeader& read, const wire::ReplyHeader& written) {
    EXPECT_EQ(read.length, written.length);
    EXPECT_EQ(read.status, written.status);
    EXPECT_EQ(read.type, written.type);
    for (std::size_t b = 0; b < wire::kBotCount; ++b) {
        SCOPED_TRACE("bot " + std::to_string(b));
        EXPECT_EQ(read.bots[b].x, written.bots[b].x);
        EXPECT_EQ(read.bots[b].y, written.bots[b].y);
        // The angle is compared by its bits: with ==, -0.0f would equal 0.0f and a lost sign would
        // pass.
        EXPECT_EQ(std::memcmp(&read.bots[b].angle, &written.bots[b].angle, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(read.bots[b].sensors, written.bots[b].sensors, sizeof read.bots[b].sensors), 0);
    }
    EXPECT_EQ(read.ballX, written.ballX);
    EXPECT_EQ(read.ballY, written.ballY);
}

TEST(ReplyHeaderTest, RoundTripsEveryFieldAtItsOffset) {
    struct Case {
        const char* name;
        wire::ReplyHeader header;
    };
    // Status 255 and type 200 have to travel as plain numbers: reading a header must not reject or
    // change them.
    wire::ReplyHeader odd = sampleHeader(wire::kReplyMaxSize, 255, 200);
    odd.bots[3].angle = std::numeric_limits<float>::infinity();
    odd.bots[4].angle = -0.0f;
    const Case cases[] = {
        {"no payload", sampleHeader(wire::kReplyFixedSize, wire::status::kNone, 0)},
        {"full chunk", sampleHeader(wire::kReplyMaxSize, wire::status::kBotGranted, wire::kTypeVideoChunk)},
        {"set-up", sampleHeader(wire::kReplyFixedSize + 8, wire::status::kVideoStarted, wire::kTypeVideoSetup)},
        {"odd values", odd},
        {"all zero", wire::ReplyHeader{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xEE filling makes a byte that the writer leaves out visible. The reserved bytes
        // checked below are 0 only if writeReplyHeader sets them.
        Bytes bytes(wire::kReplyFixedSize, 0xEE);
        wire::writeReplyHeader(bytes.data(), c.header);
        expectSameHeader(wire::readReplyHeader(bytes.data()), c.header);

        // A round trip alone would also pass if writer and reader shared the same wrong offset, so
        // from here on the bytes are examined at fixed positions.
        EXPECT_EQ(wire::loadU16(bytes.data()), c.header.length);
        EXPECT_EQ(bytes[2], c.header.status);
        EXPECT_EQ(bytes[3], c.header.type);
        // Bot 7's record ends at 195 (its reserved bytes 0), the ball lies at 196 to 203.
        EXPECT_EQ(wire::loadI32(&bytes[4 + 7 * 24]), c.header.bots[7].x);
        EXPECT_EQ(wire::loadI32(&bytes[4 + 7 * 24 + 4]), c.header.bots[7].y);
        // Byte 192: bot 7's record starts at 4 + 7 * 24 = 172, its third sensor 18 bytes further
        // on, and 2 more lead to that sensor's last value. In the sample headers it is 7 * 30 + 2
        // * 3 + 2 = 218.
        EXPECT_EQ(bytes[4 + 7 * 24 + 18 + 2], c.header.bots[7].sensors[2][2]);
        EXPECT_EQ(bytes[193], 0);
        EXPECT_EQ(bytes[195], 0);
        EXPECT_EQ(wire::loadI32(&bytes[196]), c.header.ballX);
        EXPECT_EQ(wire::loadI32(&bytes[200]), c.header.ballY);
    }
}

TEST(CommandTest, RoundTripsAndLaysOutTwelveBytes) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, wire::kBotCount> driveBytes;
        std::uint8_t requestCode;
    };
    const Case cases[] = {
        {"idle", {}, wire::kRequestNone},
        {"bot 7 requested", {0x09, 0, 0, 0, 0, 0, 0, 0}, wire::kRequestBotBase + 7},
        {"referee, bot 0 released", {0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0}, wire::kReleaseBotBase},
        {"video, every bit", {0xFF, 0x80, 0x40, 0x38, 0x07, 0x01, 0xFE, 0x7F}, wire::kRequestVideo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes(wire::kCommandSize, 0xEE);
        // Only the drive bytes and the request code are given here; the length of 12 and the
        // reserved 0 have to come out without being set.
        wire::writeCommand(bytes.data(), {.driveBytes = c.driveBytes, .requestCode = c.requestCode});
        // The expected packet is put together by hand: length in bytes 0 and 1, low byte first,
        // drive bytes in 2 to 9, request code in 10. Bytes 1 and 11 stay 0, and comparing the
        // whole buffer checks them too.
        Bytes expected(wire::kCommandSize, 0);
        expected[0] = 12;
        std::copy(c.driveBytes.begin(), c.driveBytes.end(), expected.begin() + 2);
        expected[10] = c.requestCode;
        EXPECT_EQ(bytes, expected);

        const wire::Command read = wire::readCommand(bytes.data());
        EXPECT_EQ(read.length, wire::kCommandSize);
        EXPECT_EQ(read.driveBytes, c.driveBytes);
        EXPECT_EQ(read.requestCode, c.requestCode);
        EXPECT_EQ(read.reserved, 0);
    }
}

TEST(LoginTest, TextFieldsAreCutPaddedAndReadBack) {
    struct Case {
        const char* name;
        std::string team;
        std::string student;
        // Serves twice: padded with zeros it is the expected field on the wire, and unpadded the
        // text that fieldText must return. With 32 characters there is no 0 to stop at, so
        // fieldText has to stop at the field's end.
        std::string teamOnWire;  // up to the first 0 byte, or all 32 bytes
        // True only for an empty team name together with exactly "Referee" as student number; the
        // last three cases each miss one part of that.
        bool referee;
    };
    const std::string forty(40, 'T');
    const std::string thirtyTwo(32, 'S');
    const Case cases[] = {
        {"ordinary", "Teamname", "Matr.Nr.", "Teamname", false},
        {"forty characters cut after 32", forty, "1", forty.substr(0, 32), false},
        {"exactly 32, no terminating 0", thirtyTwo, thirtyTwo, thirtyTwo, false},
        {"referee", "", "Referee", "", true},
        {"one letter is no referee", "A", "Referee", "A", false},
        {"lower case is no referee", "", "referee", "", false},
        {"referee with a longer number is none", "", "Referee1", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes(wire::kLoginSize, 0xEE);
        wire::writeLogin(bytes.data(), wire::makeLogin(c.team, c.student));
        EXPECT_EQ(wire::loadU16(bytes.data()), wire::kLoginSize);
        // The team name fills the 32 bytes after the two length bytes, 2 to 33.
        Bytes team(bytes.begin() + 2, bytes.begin() + 34);
        // Zeros up to the end, so that any 0xEE left behind the text fails the comparison.
        Bytes expectedTeam(32, 0);
        std::copy(c.teamOnWire.begin(), c.teamOnWire.end(), expectedTeam.begin());
        EXPECT_EQ(team, expectedTeam);

        const wire::Login read = wire::readLogin(bytes.data());
        EXPECT_EQ(read.length, wire::kLoginSize);
        EXPECT_EQ(wire::fieldText(read.teamName), c.teamOnWire);
        // The student number is cut like the team name; substr leaves a shorter one whole.
        EXPECT_EQ(wire::fieldText(read.studentNumber), c.student.substr(0, 32));
        EXPECT_EQ(wire::isRefereeLogin(read), c.referee);
    }
}

TEST(GreetingTest, ChecksLengthMagicAndVersionInThatOrder) {
    struct Case {
        const char* name;
        std::size_t changedByte;  // kGreetingSize: none
        std::uint8_t value;
        // The count passed as received, apart from the length that the greeting itself states in
        // its first two bytes. Either one being off gives lengthMismatch: 19 received against 20
        // stated, or 20 against 21.
        std::size_t received;
        wire::GreetingFault fault;
    };
    const Case cases[] = {
        {"the server's own", wire::kGreetingSize, 0, 20, wire::GreetingFault::none},
        {"sixteenth magic byte is not examined", 17, 'X', 20, wire::GreetingFault::none},
        {"fifteenth magic byte not 0", 16, 'X', 20, wire::GreetingFault::wrongMagic},
        {"first magic byte differs", 2, 'b', 20, wire::GreetingFault::wrongMagic},
        {"version 3", 18, 3, 20, wire::GreetingFault::wrongVersion},
        {"version's high byte set", 19, 1, 20, wire::GreetingFault::wrongVersion},
        {"fewer bytes than announced", wire::kGreetingSize, 0, 19, wire::GreetingFault::lengthMismatch},
        {"length wrong before magic", 0, 21, 20, wire::GreetingFault::lengthMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a valid greeting and changes at most one byte, so the fault
        // reported can come only from that byte or from the received count. The buffer keeps its
        // 20 bytes even where 19 are claimed.
        Bytes bytes(wire::kGreetingSize);
        wire::writeGreeting(bytes.data());
        // An index of kGreetingSize fails this condition and leaves the greeting as written.
        if (c.changedByte < bytes.size()) bytes[c.changedByte] = c.value;
        EXPECT_EQ(wire::checkGreeting(bytes.data(), c.received), c.fault);
    }

    Bytes bytes(wire::kGreetingSize);
    wire::writeGreeting(bytes.data());
    // The magic takes bytes 2 to 17: fourteen characters and two zeros. The cases above show that
    // the first zero is compared and the second is not. The version follows in 18 and 19, low byte
    // first.
    EXPECT_EQ(bytes, (Bytes{20, 0, 'B', 'O', 'T', '_', 'S', 'E', 'R', 'V', 'E', 'R', '_', 'V', 'R', 'N', 0, 0, 2, 0}));
    const wire::Greeting read = wire::readGreeting(bytes.data());
    EXPECT_EQ(read.length, 20);
    EXPECT_EQ(read.magic, wire::serverMagic());
    EXPECT_EQ(read.version, 2);
}

TEST(VideoSetupTest, ReadsTheSizeOnlyFromAReplyLongEnough) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::size_t replyLength;
        bool readable;
    };
    const Case cases[] = {
        {"ordinary", 360, 240, 212, true},
        {"longer reply", 4, 2, 300, true},
        {"negative and zero travel as they are", -1, 0, 212, true},
        {"one byte short", 360, 240, 211, false},
        {"no payload", 360, 240, 204, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer holds at least 212 bytes even where the case claims fewer, because
        // writeVideoSetup puts 8 bytes at offset 204 regardless. A short reply is therefore short
        // only by the length passed to readVideoSetup.
        Bytes reply(std::max<std::size_t>(c.replyLength, 212), 0);
        wire::writeVideoSetup(reply.data() + wire::kReplyPayloadOffset, {c.width, c.height});
        EXPECT_EQ(wire::loadI32(&reply[204]), c.width);
        EXPECT_EQ(wire::loadI32(&reply[208]), c.height);
        const std::optional<wire::VideoSetup> read = wire::readVideoSetup(reply.data(), c.replyLength);
        // ASSERT ends the test here on a mismatch, so read is not used below when it is
        // unexpectedly empty.
        ASSERT_EQ(read.has_value(), c.readable);
        if (!read) continue;
        EXPECT_EQ(read->width, c.width);
        EXPECT_EQ(read->height, c.height);
    }
}

// A frame size and the chunk sizes it must give, in order. A size of 0 in the list is an empty
// chunk that is really sent, as for an empty frame.
struct ChunkCase {
    std::size_t frameSize;
    std::vector<std::size_t> chunks;
};

TEST(FrameChunkerTest, SplitsFramesIntoFullChunksAndAShorterLastOne) {
    const ChunkCase cases[] = {
        {0, {0}},
        {1, {1}},
        {9999, {9999}},
        {10000, {10000, 0}},  // a full chunk promises more: an empty one ends the frame
        {10001, {10000, 1}},
        {20000, {10000, 10000, 0}},
        {25000, {10000, 10000, 5000}},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameSize) + " bytes");
        std::vector<std::uint8_t> frame(c.frameSize);
        // The pattern repeats every 256 bytes, but a chunk of 10000 is 39 * 256 + 16 bytes long,
        // so the second chunk starts with 112 and not 0. A chunk sent twice or left out therefore
        // shows in joined.
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
        wire::FrameChunker chunks;
        chunks.start(frame.data(), frame.size());
        std::vector<std::uint8_t> joined;
        std::vector<std::size_t> sizes;
        // One buffer of the largest payload serves every chunk; only the first size bytes belong
        // to the current one.
        std::vector<std::uint8_t> out(wire::kMaxPayload);
        // The limit of 10 lets a chunker that never finishes a frame fail the comparison below
        // instead of hanging the test; the longest case needs 3.
        while (chunks.inFrame() && sizes.size() < 10) {
            const std::size_t size = chunks.next(out.data());
            sizes.push_back(size);
            joined.insert(joined.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
            // The receiving side reads the same boundary from the reply's length.
            EXPECT_EQ(wire::chunkEndsFrame(wire::kReplyFixedSize + size), !chunks.inFrame());
        }
        EXPECT_EQ(sizes, c.chunks);
        EXPECT_EQ(joined, frame);
    }
}

TEST(ReplyLengthTest, AcceptsTheFixedPartUpToAFullChunk) {
    // Both sides of each limit: 204 is the fixed part alone and 10204 adds a full chunk of 10000.
    // 65535 is the most that the 16-bit length field can state.
    const std::pair<std::size_t, bool> cases[] = {{0, false},    {203, false},   {204, true},   {212, true},
                                                  {10204, true}, {10205, false}, {65535, false}};
    for (const auto& [length, valid] : cases) EXPECT_EQ(wire::validReplyLength(length), valid) << length;
}

}  // namespace
