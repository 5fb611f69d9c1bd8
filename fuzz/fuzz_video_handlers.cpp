// Fuzzes the video handlers with sequences of set-up and chunk replies, on a
// fresh state for every input. Each input is a list of operations:
//   0 mode [w h | W:4 H:4] extra   set-up: mode bit 0 picks small sides (1 + byte % 48)
//                                   or raw 32-bit ones; the reply is 204 + extra % 16 bytes long
//   1 n:2 bytes...                  chunk reply carrying the next n % 10001 input bytes
//   2 n:2                           a reply of any length n: the fixed part when n holds it, zeros
//   3 n:2                           CopyVideoFrame into a buffer of 4 * n bytes
// Every reply lives in a heap block of exactly its length, so a read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/packets.h"
#include "video/frame_copy.h"
#include "video/video_stream.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::int32_t i32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return static_cast<std::int32_t>(v);
    }
    std::size_t take(std::size_t n, std::uint8_t* out) {
        n = std::min(n, size_ - at_);
        if (n) std::memcpy(out, data_ + at_, n);
        at_ += n;
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// length bytes of 0 (at least one byte of storage to point at).
struct Reply {
    explicit Reply(std::size_t length) : bytes(new std::uint8_t[std::max<std::size_t>(length, 1)]()), length(length) {}
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length;
};

Reply replyOf(std::uint8_t type, const std::uint8_t* payload, std::size_t payloadSize) {
    Reply reply(wire::kReplyFixedSize + payloadSize);
    wire::writeReply(reply.bytes.get(), {.type = type}, payload, payloadSize);
    return reply;
}

void setUp(VideoState& video, Input& input) {
    const std::uint8_t mode = input.byte();
    std::int32_t width, height;
    if (mode & 1) {
        width = input.i32();
        height = input.i32();
    } else {
        width = 1 + input.byte() % 48;
        height = 1 + input.byte() % 48;
    }
    std::uint8_t payload[16] = {};
    wire::writeVideoSetup(payload, {width, height});
    const Reply reply = replyOf(wire::kTypeVideoSetup, payload, input.byte() % 16);
    handleVideoSetup(video, reply.bytes.get(), reply.length);
}

void chunk(VideoState& video, Input& input) {
    const std::size_t wanted = input.u16() % (wire::kMaxPayload + 1);
    std::vector<std::uint8_t> payload(wanted);
    payload.resize(input.take(wanted, payload.data()));
    const Reply reply = replyOf(wire::kTypeVideoChunk, payload.data(), payload.size());
    handleVideoChunk(video, reply.bytes.get(), reply.length);
}

void oddReply(VideoState& video, Input& input) {
    Reply reply(input.u16());
    if (reply.length >= wire::kReplyFixedSize)
        wire::writeReplyHeader(reply.bytes.get(),
                               {.length = static_cast<std::uint16_t>(reply.length), .type = wire::kTypeVideoChunk});
    handleVideoChunk(video, reply.bytes.get(), reply.length);
}

void copyOut(VideoState& video, Input& input) {
    std::vector<std::uint8_t> buffer(std::size_t{4} * input.u16() + 1);
    std::int32_t width, height;
    std::uint32_t number;
    copyVideoFrame(video, buffer.data(), static_cast<std::uint32_t>(buffer.size() - 1), &width, &height, &number);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);  // the decoder's complaints about damaged frames
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VideoState video;
    Input input(data, size);
    while (!input.empty()) {
        switch (input.byte() % 4) {
        case 0: setUp(video, input); break;
        case 1: chunk(video, input); break;
        case 2: oddReply(video, input); break;
        case 3: copyOut(video, input); break;
        }
    }
    return 0;
}
