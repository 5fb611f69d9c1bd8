#include "tests/support/packets.h"

#include <algorithm>

namespace testing_support {

Bytes greeting() {
    Bytes bytes(wire::kGreetingSize, 0);
    wire::storeU16(bytes.data(), wire::kGreetingSize);
    std::copy_n(wire::kMagic, wire::kMagicCompared, bytes.begin() + 2);
    wire::storeU16(bytes.data() + 18, wire::kProtocolVersion);
    return bytes;
}

Bytes Reply::bytes() const {
    Bytes out(wire::kReplyFixedSize + payload.size(), 0);
    std::uint8_t* p = out.data();
    wire::storeU16(p, lengthOverride >= 0 ? static_cast<std::uint16_t>(lengthOverride)
                                          : static_cast<std::uint16_t>(out.size()));
    p[wire::kReplyStatusOffset] = status;
    p[wire::kReplyTypeOffset] = type;
    for (std::size_t b = 0; b < wire::kBotCount; ++b) {
        std::uint8_t* record = p + wire::botRecordOffset(b);
        wire::storeI32(record + offsetof(wire::BotRecord, x), bots[b].x);
        wire::storeI32(record + offsetof(wire::BotRecord, y), bots[b].y);
        wire::storeF32(record + offsetof(wire::BotRecord, angle), bots[b].angle);
        for (std::size_t s = 0; s < wire::kSensorCount; ++s)
            std::copy_n(bots[b].sensors[s], 3, record + offsetof(wire::BotRecord, sensors) + 3 * s);
    }
    wire::storeI32(p + wire::kReplyBallXOffset, ballX);
    wire::storeI32(p + wire::kReplyBallYOffset, ballY);
    std::copy(payload.begin(), payload.end(), out.begin() + wire::kReplyPayloadOffset);
    return out;
}

Reply videoSetupReply(std::int32_t width, std::int32_t height) {
    Reply reply;
    reply.type = wire::kTypeVideoSetup;
    reply.payload.resize(8);
    wire::storeI32(reply.payload.data(), width);
    wire::storeI32(reply.payload.data() + 4, height);
    return reply;
}

std::vector<Reply> videoChunkReplies(const Bytes& frame) {
    std::vector<Reply> replies;
    std::size_t offset = 0;
    for (;;) {
        const std::size_t size = std::min(wire::kMaxPayload, frame.size() - offset);
        Reply chunk;
        chunk.type = wire::kTypeVideoChunk;
        chunk.payload.assign(frame.begin() + static_cast<std::ptrdiff_t>(offset),
                             frame.begin() + static_cast<std::ptrdiff_t>(offset + size));
        replies.push_back(chunk);
        offset += size;
        if (size < wire::kMaxPayload) return replies;  // a short (or empty) chunk ends the frame
    }
}

Command parseCommand(const Bytes& bytes) {
    Command command;
    command.length = wire::loadU16(bytes.data());
    std::copy_n(bytes.begin() + 2, wire::kBotCount, command.driveBytes);
    command.requestCode = bytes[10];
    command.reserved = bytes[11];
    return command;
}

Login parseLogin(const Bytes& bytes) {
    Login login;
    login.length = wire::loadU16(bytes.data());
    login.teamName.assign(bytes.begin() + 2, bytes.begin() + 34);
    login.studentNumber.assign(bytes.begin() + 34, bytes.begin() + 66);
    return login;
}

Bytes textField(const std::string& text) {
    Bytes field(wire::kTextFieldSize, 0);
    std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
    return field;
}

}  // namespace testing_support
