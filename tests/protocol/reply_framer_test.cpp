// Where a reply ends in the stream: the framer's answer for the bytes so far,
// and its refusal of a length no reply may have before anything waits for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/packets.h"
#include "protocol/reply_framer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using State = wire::ReplyFraming::State;

// `count` bytes of a stream whose first two carry lengthField.
Bytes streamStart(std::size_t lengthField, std::size_t count) {
    // At least two bytes are allocated because storeU16 writes two, even when count is 0 or 1. The
    // resize below then cuts the surplus, so a count of 1 leaves just the first byte of the length
    // field.
    Bytes bytes(std::max<std::size_t>(count, 2), 0x5A);
    // The cast keeps the low 16 bits, so a lengthField above 65535 would be stored as another
    // length.
    wire::storeU16(bytes.data(), static_cast<std::uint16_t>(lengthField));
    bytes.resize(count);
    return bytes;
}

// The length stays 0 until both bytes of the field are there, and then repeats the field even when
// it is refused. The missing count runs first to the end of the field, then to the end of the
// reply: with 204 announced, 1 byte lacks 1 and 203 bytes lack 1.
TEST(ReplyFramerTest, SaysForTheBytesSoFarHowManyMoreOrWhereTheReplyEnds) {
    struct Case {
        const char* name;
        std::size_t lengthField;
        std::size_t count;
        State state;
        std::size_t length;
        std::size_t missing;
    };
    constexpr std::size_t kMax = wire::kReplyMaxSize;
    // The pairs 203 and 204, and kMax and kMax + 1, stand on either side of the two limits.
    // Several refusals come with just two bytes present and 0 missing, so a reader learns of them
    // without waiting for more.
    const Case cases[] = {
        {"nothing yet", 204, 0, State::incomplete, 0, 2},
        {"one byte of the length", 204, 1, State::incomplete, 0, 1},
        {"the length alone", 204, 2, State::incomplete, 204, 202},
        {"one byte short", 204, 203, State::incomplete, 204, 1},
        {"the fixed part whole", 204, 204, State::whole, 204, 0},
        {"an odd length whole", 205, 205, State::whole, 205, 0},
        {"an odd length one byte short", 205, 204, State::incomplete, 205, 1},
        {"a full chunk whole", kMax, kMax, State::whole, kMax, 0},
        {"a full chunk short", kMax, 5000, State::incomplete, kMax, kMax - 5000},
        {"whole, the next reply begun", 204, 300, State::whole, 204, 0},
        {"length 0", 0, 2, State::badLength, 0, 0},
        {"length 1", 1, 2, State::badLength, 1, 0},
        {"length 2", 2, 2, State::badLength, 2, 0},
        {"one byte below the fixed part", 203, 203, State::badLength, 203, 0},
        {"one byte over a full chunk", kMax + 1, 2, State::badLength, kMax + 1, 0},
        {"the largest length field", 65535, 2, State::badLength, 65535, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = streamStart(c.lengthField, c.count);
        const wire::ReplyFraming framing = wire::frameReply(bytes.data(), bytes.size());
        EXPECT_EQ(framing.state, c.state);
        EXPECT_EQ(framing.length, c.length);
        EXPECT_EQ(framing.missing, c.missing);
    }
}

// A reader keeps one buffer of the largest reply: whatever the length field
// says, the framer never asks it to hold more.
TEST(ReplyFramerTest, NeverAsksForMoreThanTheLargestReply) {
    // Two bytes are enough for a decision, so the loop can try all 65536 values of the field.
    for (std::size_t field = 0; field <= 0xFFFF; ++field) {
        const Bytes bytes = streamStart(field, 2);
        const wire::ReplyFraming framing = wire::frameReply(bytes.data(), bytes.size());
        if (framing.state == State::incomplete) {
            // What is held plus what is missing is the buffer a reader needs: for field 204 that
            // is 2 + 202 = 204.
            ASSERT_LE(bytes.size() + framing.missing, wire::kReplyMaxSize) << field;
        }
        // Checked both ways: a valid length must not be refused, nor an invalid one accepted.
        ASSERT_EQ(framing.state == State::badLength, !wire::validReplyLength(field)) << field;
    }
}

// A stream of replies glued together and cut anywhere comes apart into the
// same replies when each is framed from where the last ended.
TEST(ReplyFramerTest, SplitsAStreamOfGluedRepliesCutAnywhere) {
    // The smallest reply stands on both sides of the largest, and the stream ends with one that
    // has no payload.
    const std::size_t payloads[] = {0, wire::kMaxPayload, 1, 8, 0};
    std::vector<Bytes> sent;
    Bytes stream;
    for (const std::size_t payload : payloads) {
        // Fill and status both follow the index, so a lost or swapped reply shows. The first and
        // last have no payload and differ by their status, 0 and 4.
        const Bytes fill(payload, static_cast<std::uint8_t>(sent.size() + 1));
        Bytes reply(wire::kReplyFixedSize + payload);
        wire::writeReply(reply.data(), {.status = static_cast<std::uint8_t>(sent.size())}, fill.data(), fill.size());
        stream.insert(stream.end(), reply.begin(), reply.end());
        // The move empties reply, so it has to follow the insert into the stream.
        sent.push_back(std::move(reply));
    }
    // One byte at a time splits the length field, two deliver it alone, and 203 stop one byte
    // short of the 204-byte fixed part.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{203}, std::size_t{4096}}) {
        SCOPED_TRACE("arriving " + std::to_string(piece) + " bytes at a time");
        std::vector<Bytes> received;
        Bytes buffered;
        std::size_t at = 0;
        // The loop also runs on while bytes are left over, so a tail that belongs to no reply
        // cannot go unnoticed.
        while (at < stream.size() || !buffered.empty()) {
            const wire::ReplyFraming framing = wire::frameReply(buffered.data(), buffered.size());
            ASSERT_NE(framing.state, State::badLength);
            if (framing.state == State::whole) {
                received.emplace_back(buffered.begin(), buffered.begin() + static_cast<std::ptrdiff_t>(framing.length));
                buffered.erase(buffered.begin(), buffered.begin() + static_cast<std::ptrdiff_t>(framing.length));
                // One piece may complete several replies, so the buffer is framed again before
                // more bytes are added.
                continue;
            }
            // Without this check an incomplete last reply would loop for ever, since take would be
            // 0 each time.
            ASSERT_LT(at, stream.size()) << "the stream ended inside a reply";
            const std::size_t take = std::min(piece, stream.size() - at);
            buffered.insert(buffered.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + take));
            at += take;
        }
        EXPECT_EQ(received, sent);
    }
}

// Unlike frameReply, which finds a whole reply at the front of a longer buffer, isWholeReply wants
// the size to equal the length field: 205 bytes announcing 204 are refused.
TEST(ReplyFramerTest, AWholeReplyIsExactlyItsLengthOfBytes) {
    struct Case {
        const char* name;
        std::size_t lengthField;
        std::size_t size;
        bool whole;
    };
    const Case cases[] = {
        {"the fixed part", 204, 204, true},
        {"an odd length", 205, 205, true},
        {"a full chunk", wire::kReplyMaxSize, wire::kReplyMaxSize, true},
        {"short of its length", 205, 204, false},
        {"a byte more than its length", 204, 205, false},
        {"longer than any reply", wire::kReplyMaxSize + 1, wire::kReplyMaxSize + 1, false},
        {"length 0", 0, 204, false},
        {"one byte", 204, 1, false},
        {"no bytes", 204, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = streamStart(c.lengthField, c.size);
        EXPECT_EQ(wire::isWholeReply(bytes.data(), bytes.size()), c.whole);
    }
}

}  // namespace
