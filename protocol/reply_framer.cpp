/*
 * Decides from the leading length field whether a buffer holds a whole reply, still needs bytes or
 * cannot be a reply.
 */
#include "protocol/reply_framer.h"

#include "protocol/packets.h"

namespace wire {

namespace {

constexpr std::size_t kLengthFieldSize = 2;

}  // namespace

ReplyFraming frameReply(const std::uint8_t* bytes, std::size_t count) {
    if (count < kLengthFieldSize) return {ReplyFraming::State::incomplete, 0, kLengthFieldSize - count};
    const std::size_t length = loadU16(bytes);
    // Must come before the count check, or a bad length would be waited for. With length 204 and
    // 100 bytes, missing is 104.
    if (!validReplyLength(length)) return {ReplyFraming::State::badLength, length, 0};
    if (count < length) return {ReplyFraming::State::incomplete, length, length - count};
    return {ReplyFraming::State::whole, length, 0};
}

bool isWholeReply(const std::uint8_t* bytes, std::size_t size) {
    const ReplyFraming framing = frameReply(bytes, size);
    return framing.state == ReplyFraming::State::whole && framing.length == size;
}

}  // namespace wire
