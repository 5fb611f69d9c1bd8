#include "sim/video_sender.h"

#include <algorithm>
#include <cstring>

#include "link/wire.h"

VideoSender::VideoSender() : encoder_(video::kWidth, video::kHeight) {}

std::uint8_t VideoSender::nextPayload(const Picture& picture, std::uint64_t step, std::uint8_t* payload,
                                      std::size_t& length) {
    length = 0;
    if (!setupSent_) {
        setupSent_ = true;
        wire::storeI32(payload, video::kWidth);
        wire::storeI32(payload + 4, video::kHeight);
        length = 8;
        return wire::kTypeVideoSetup;
    }
    if (!chunks_.inFrame()) {
        const bool due = !anyFrame_ || step >= frameStep_ + video::kStepsPerFrame;
        if (!due) return 0;
        chunks_.start(encoder_.encode(picture.bgr0.data(), picture.stride()));
        frameStep_ = step;
        anyFrame_ = true;
    }
    length = chunks_.next(payload);
    return wire::kTypeVideoChunk;
}

void FrameChunks::start(const std::vector<std::uint8_t>& frame) {
    frame_ = &frame;
    sent_ = 0;
}

std::size_t FrameChunks::next(std::uint8_t* out) {
    const std::size_t length = std::min(wire::kMaxPayload, frame_->size() - sent_);
    if (length > 0) std::memcpy(out, frame_->data() + sent_, length);
    sent_ += length;
    // A full chunk promises more; anything shorter, even empty, ends the frame.
    if (length < wire::kMaxPayload) frame_ = nullptr;
    return length;
}
