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
    if (!frame_) {
        const bool due = !anyFrame_ || step >= frameStep_ + video::kStepsPerFrame;
        if (!due) return 0;
        frame_ = &encoder_.encode(picture.bgr0.data(), picture.stride());
        sent_ = 0;
        frameStep_ = step;
        anyFrame_ = true;
    }
    length = std::min(wire::kMaxPayload, frame_->size() - sent_);
    std::memcpy(payload, frame_->data() + sent_, length);
    sent_ += length;
    // A full chunk promises more; anything shorter, even empty, ends the frame.
    if (length < wire::kMaxPayload) frame_ = nullptr;
    return wire::kTypeVideoChunk;
}
