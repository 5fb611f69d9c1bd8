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

TEST(FrameAssemblerTest, JoinsChunksUpToTheCapacityAndDropsAFrameOneByteOver) {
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
        wire::FrameAssembler assembler;
        assembler.restart(c.capacity);
        wire::VectorFrameStorage storage;
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const Bytes reply = chunkReply(c.chunks[i], at);
            at += c.chunks[i];
            const wire::FrameAssembler::Chunk chunk = assembler.add(reply.data(), reply.size(), storage);
            if (i + 1 < c.chunks.size()) {
                ASSERT_EQ(chunk.outcome, Outcome::collecting) << "chunk " << i;
                continue;
            }
            EXPECT_EQ(chunk.outcome, c.last);
            EXPECT_EQ(chunk.frameSize, c.frameSize);
            if (chunk.outcome == Outcome::frameWhole) {
                EXPECT_EQ(Bytes(storage.data(), storage.data() + chunk.frameSize), pattern(c.frameSize));
            }
        }
        EXPECT_EQ(assembler.collected(), 0u) << "the next frame starts empty";
    }
}

// Lengths no reply has are not read and leave the frame as it was.
TEST(FrameAssemblerTest, IgnoresRepliesOfLengthsNoReplyHas) {
    wire::FrameAssembler assembler;
    assembler.restart(3 * kFull);
    wire::VectorFrameStorage storage;
    const Bytes first = chunkReply(kFull, 0);
    ASSERT_EQ(assembler.add(first.data(), first.size(), storage).outcome, Outcome::collecting);
    const Bytes junk(wire::kReplyMaxSize + 1, 0xEE);
    for (const std::size_t length : {std::size_t{0}, std::size_t{2}, std::size_t{203}, wire::kReplyMaxSize + 1}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(assembler.add(junk.data(), length, storage).outcome, Outcome::ignored);
        EXPECT_EQ(assembler.collected(), kFull);
    }
    const Bytes last = chunkReply(3, kFull);
    const wire::FrameAssembler::Chunk chunk = assembler.add(last.data(), last.size(), storage);
    EXPECT_EQ(chunk.outcome, Outcome::frameWhole);
    EXPECT_EQ(chunk.frameSize, kFull + 3);
}

TEST(FrameAssemblerTest, AFrameTheStorageCannotHoldIsDroppedAndTheNextOneJoins) {
    wire::FrameAssembler assembler;
    assembler.restart(3 * kFull);
    NoMemory none;
    const Bytes full = chunkReply(kFull, 0);
    const Bytes last = chunkReply(10, kFull);
    EXPECT_EQ(assembler.add(full.data(), full.size(), none).outcome, Outcome::collecting);
    EXPECT_EQ(assembler.add(last.data(), last.size(), none).outcome, Outcome::dropped);

    wire::VectorFrameStorage storage;
    EXPECT_EQ(assembler.add(full.data(), full.size(), storage).outcome, Outcome::collecting);
    const wire::FrameAssembler::Chunk chunk = assembler.add(last.data(), last.size(), storage);
    EXPECT_EQ(chunk.outcome, Outcome::frameWhole);
    EXPECT_EQ(chunk.frameSize, kFull + 10);
}

TEST(FrameAssemblerTest, ARestartForgetsTheFrameBeingJoined) {
    wire::FrameAssembler assembler;
    assembler.restart(2 * kFull);
    wire::VectorFrameStorage storage;
    const Bytes full = chunkReply(kFull, 0);
    assembler.add(full.data(), full.size(), storage);
    assembler.add(full.data(), full.size(), storage);
    assembler.restart(1056);  // a new picture size
    EXPECT_EQ(assembler.collected(), 0u);
    EXPECT_EQ(assembler.capacity(), 1056u);
    const Bytes frame = chunkReply(1056, 0);
    const wire::FrameAssembler::Chunk chunk = assembler.add(frame.data(), frame.size(), storage);
    EXPECT_EQ(chunk.outcome, Outcome::frameWhole);
    EXPECT_EQ(chunk.frameSize, 1056u);
}

}  // namespace
