// One client's video stream: the set-up reply first, then FFV1 frames of the
// arena, each split into chunks of up to 10000 bytes, one chunk per reply. A
// reply of exactly 10204 bytes means more chunks of the frame follow; a
// shorter one ends it, and a frame whose size is a multiple of 10000 is
// closed by an empty chunk (a reply of 204 bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/renderer.h"
#include "video/ffv1_encoder.h"

namespace video {
constexpr int kWidth = 360;   // 8.33 mm per pixel
constexpr int kHeight = 240;
constexpr std::uint64_t kStepsPerFrame = 4;  // 25 frames per second of world time
}  // namespace video

// Splits one compressed frame into the chunks of successive replies.
class FrameChunks {
public:
    // Starts a frame; frame must stay valid until the last chunk is taken.
    void start(const std::vector<std::uint8_t>& frame);
    bool inFrame() const { return frame_ != nullptr; }
    // Copies the next chunk to out (room for wire::kMaxPayload bytes) and
    // returns its size: full chunks while more follows, then a shorter
    // (perhaps empty) one that ends the frame.
    std::size_t next(std::uint8_t* out);

private:
    const std::vector<std::uint8_t>* frame_ = nullptr;
    std::size_t sent_ = 0;
};

class VideoSender {
public:
    VideoSender();  // throws std::runtime_error when the encoder cannot be opened

    // The payload of the next reply: writes it at payload (room for
    // wire::kMaxPayload bytes), returns the reply type and sets length.
    // Type 0 with length 0 while no new frame is due. picture is the arena
    // as it is at world step `step`.
    std::uint8_t nextPayload(const Picture& picture, std::uint64_t step, std::uint8_t* payload, std::size_t& length);

private:
    Ffv1Encoder encoder_;
    bool setupSent_ = false;
    FrameChunks chunks_;  // of the encoder's latest frame
    std::uint64_t frameStep_ = 0;
    bool anyFrame_ = false;
};
