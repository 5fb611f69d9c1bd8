// A frame collected from chunk replies: whole when its last chunk (a reply
// shorter than a full chunk, even an empty one) arrives, dropped whole when it
// outgrows its capacity or its storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/frame_assembler.h"
#include "protocol/packets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Outcome = wire::FrameAssembler::Outcome;

// The bytes of a frame from `at` on.
Bytes pattern(std::size_t size, std::size_t at = 0) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((at + i) * 7);
    return bytes;
}

// A chunk reply that carries the frame's bytes from `at` on.
Bytes chunkReply(std::size_t payloadSize, std::size_t at) {
    const Bytes payload = pattern(payloadSize, at);
    Bytes reply(wire::kReplyFixedSize + payloadSize);
    wire::writeReply(reply.data(), {.type = wire::kTypeVideoChunk}, payload.data(), payload.size());
    return reply;
}

// A storage with no memory at all.
class NoMemory final : public wire::FrameStorage {
public:
    std::uint8_t* room(std::size_t) override { return nullptr; }
};

constexpr std::size_t kFull = wire::kMaxPayload;

class FrameAssemblerTest : public ::testing::Test {
protected:
    wire::FrameAssembler assembler;
    wire::VectorFrameStorage storage;

    wire::FrameAssembler::Chunk add(const Bytes& reply, wire::FrameStorage& into) {
        return assembler.add(reply.data(), reply.size(), into);
    }
    wire::FrameAssembler::Chunk add(const Bytes& reply) { return add(reply, storage); }

    // The reply ends a whole frame of size bytes, which are in the storage.
    void expectWholeFrame(const Bytes& reply, std::size_t size) {
        const wire::FrameAssembler::Chunk chunk = add(reply);
        EXPECT_EQ(chunk.outcome, Outcome::frameWhole);
        EXPECT_EQ(chunk.frameSize, size);
        if (chunk.outcome == Outcome::frameWhole) {
            EXPECT_EQ(Bytes(storage.data(), storage.data() + chunk.frameSize), pattern(size));
        }
    }
};

TEST_F(FrameAssemblerTest, JoinsChunksUpToTheCapacityAndDropsAFrameOneByteOver) {
    struct Case {
        const char* name;
        std::size_t capacity;
        std::vector<std::size_t> chunks;  // payload sizes; the last one ends the frame
        Outcome last;
        std::size_t frameSize;
    };
    const std::size_t twoAndABit = 2 * kFull + 1024;
    const Case cases[] = {
        {"one short chunk", twoAndABit, {5000}, Outcome::frameWhole, 5000},
        {"two full chunks and a short one", twoAndABit, {kFull, kFull, 5}, Outcome::frameWhole, 2 * kFull + 5},
        {"an empty closing chunk", twoAndABit, {kFull, kFull, 0}, Outcome::frameWhole, 2 * kFull},
        {"an empty frame", twoAndABit, {0}, Outcome::frameWhole, 0},
        {"exactly the capacity", twoAndABit, {kFull, kFull, 1024}, Outcome::frameWhole, twoAndABit},
        {"one byte over, in the last chunk", twoAndABit, {kFull, kFull, 1025}, Outcome::dropped, 0},
        {"over in a full chunk, then more", twoAndABit, {kFull, kFull, kFull, kFull, 7}, Outcome::dropped, 0},
        {"a capacity below one chunk, met", 1056, {1056}, Outcome::frameWhole, 1056},
        {"a capacity below one chunk, one byte over", 1056, {1057}, Outcome::dropped, 0},
        {"no capacity: no set-up", 0, {1}, Outcome::dropped, 0},
        {"no capacity, an empty frame", 0, {0}, Outcome::frameWhole, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        assembler.restart(c.capacity);
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < c.chunks.size(); ++i) {
            ASSERT_EQ(add(chunkReply(c.chunks[i], at)).outcome, Outcome::collecting) << "chunk " << i;
            at += c.chunks[i];
        }
        const Bytes last = chunkReply(c.chunks.back(), at);
        if (c.last == Outcome::frameWhole) expectWholeFrame(last, c.frameSize);
        else EXPECT_EQ(add(last).outcome, c.last);
        EXPECT_EQ(assembler.collected(), 0u) << "the next frame starts empty";
    }
}

// Lengths no reply has are not read and leave the frame as it was.
TEST_F(FrameAssemblerTest, IgnoresRepliesOfLengthsNoReplyHas) {
    assembler.restart(3 * kFull);
    ASSERT_EQ(add(chunkReply(kFull, 0)).outcome, Outcome::collecting);
    const Bytes junk(wire::kReplyMaxSize + 1, 0xEE);
    for (const std::size_t length : {std::size_t{0}, std::size_t{2}, std::size_t{203}, wire::kReplyMaxSize + 1}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(assembler.add(junk.data(), length, storage).outcome, Outcome::ignored);
        EXPECT_EQ(assembler.collected(), kFull);
    }
    expectWholeFrame(chunkReply(3, kFull), kFull + 3);
}

TEST_F(FrameAssemblerTest, AFrameTheStorageCannotHoldIsDroppedAndTheNextOneJoins) {
    assembler.restart(3 * kFull);
    NoMemory none;
    EXPECT_EQ(add(chunkReply(kFull, 0), none).outcome, Outcome::collecting);
    EXPECT_EQ(add(chunkReply(10, kFull), none).outcome, Outcome::dropped);

    EXPECT_EQ(add(chunkReply(kFull, 0)).outcome, Outcome::collecting);
    expectWholeFrame(chunkReply(10, kFull), kFull + 10);
}

TEST_F(FrameAssemblerTest, ARestartForgetsTheFrameBeingJoined) {
    assembler.restart(2 * kFull);
    add(chunkReply(kFull, 0));
    add(chunkReply(kFull, kFull));
    assembler.restart(1056);  // a new picture size
    EXPECT_EQ(assembler.collected(), 0u);
    EXPECT_EQ(assembler.capacity(), 1056u);
    expectWholeFrame(chunkReply(1056, 0), 1056);
}

}  // namespace
