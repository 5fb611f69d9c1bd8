/*
 * Turns packets described as plain structs into wire bytes, and received bytes back into structs,
 * leaving the layout of each part to the wire functions. A reply stays a Reply value, whose fields
 * a test may still change, until Reply::bytes puts it together.
 */
#include "tests/support/packets.h"

namespace testing_support {

Bytes greeting() {
    Bytes bytes(wire::kGreetingSize);
    wire::writeGreeting(bytes.data());
    return bytes;
}

Bytes Reply::bytes() const {
    Bytes out(wire::kReplyFixedSize + payload.size());
    wire::ReplyHeader header;
    // An override goes out even when it disagrees with the real size: 5 on a reply without payload
    // writes 5, while the buffer keeps its full length.
    header.length =
        lengthOverride >= 0 ? static_cast<std::uint16_t>(lengthOverride) : static_cast<std::uint16_t>(out.size());
    header.status = status;
    header.type = type;
    std::copy(std::begin(bots), std::end(bots), header.bots.begin());
    header.ballX = ballX;
    header.ballY = ballY;
    wire::writeReplyHeader(out.data(), header);
    std::copy(payload.begin(), payload.end(), out.begin() + wire::kReplyPayloadOffset);
    return out;
}

Reply videoSetupReply(std::int32_t width, std::int32_t height) {
    Reply reply;
    reply.type = wire::kTypeVideoSetup;
    reply.payload.resize(wire::kVideoSetupSize);
    wire::writeVideoSetup(reply.payload.data(), {width, height});
    return reply;
}

std::vector<Reply> videoChunkReplies(const Bytes& frame) {
    std::vector<Reply> replies;
    wire::FrameChunker chunker;
    chunker.start(frame.data(), frame.size());
    while (chunker.inFrame()) {
        Reply chunk;
        chunk.type = wire::kTypeVideoChunk;
        chunk.payload.resize(wire::kMaxPayload);
        // next writes before its size is known, so the payload gets room for the largest chunk
        // first and is then cut to the count returned.
        chunk.payload.resize(chunker.next(chunk.payload.data()));
        replies.push_back(std::move(chunk));
    }
    return replies;
}

Command parseCommand(const Bytes& bytes) { return wire::readCommand(bytes.data()); }

Login parseLogin(const Bytes& bytes) { return wire::readLogin(bytes.data()); }

}  // namespace testing_support
