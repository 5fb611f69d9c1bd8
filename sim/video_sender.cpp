/*
 * Encodes pictures into numbered frames, each reused for several steps, and sends them as chunks
 * after one setup payload; a sender takes a new frame only when the current one is out.
 */
#include "sim/video_sender.h"

#include <algorithm>
#include <cstring>

VideoFeed::VideoFeed(const VideoSettings& settings)
    : settings_(settings), encoder_(settings.width, settings.height) {}

// With stepsPerFrame 3, a frame made at step 10 also serves 11 and 12; step 13, or one below 10,
// encodes anew.
std::shared_ptr<const VideoFrame> VideoFeed::latest(std::uint64_t step, const Render& render) {
    // A world that started afresh counts its steps from 0 again.
    if (latest_ && step >= latest_->step && step < latest_->step + settings_.stepsPerFrame) return latest_;
    const Picture& picture = render();
    // A new object each time, as a sender may still be part way through the earlier frame.
    auto frame = std::make_shared<VideoFrame>();
    frame->bytes = encoder_.encode(picture.bgr0.data(), picture.stride());
    frame->key = encoder_.keyFrame();
    frame->number = encoded_++;
    frame->step = step;
    latest_ = std::move(frame);
    return latest_;
}

std::uint8_t VideoSender::nextPayload(std::uint64_t step, const VideoFeed::Render& render, std::uint8_t* payload,
                                      std::size_t& length) {
    length = 0;
    if (!setupSent_) {
        setupSent_ = true;
        wire::writeVideoSetup(payload, {feed_.settings().width, feed_.settings().height});
        length = wire::kVideoSetupSize;
        return wire::kTypeVideoSetup;
    }
    if (!chunks_.inFrame()) {
        frame_.reset();
        std::shared_ptr<const VideoFrame> newest = feed_.latest(step, render);
        // Type 0 with length 0: nothing to send yet, and the next call asks the feed again.
        if (!follows(*newest)) return 0;
        frame_ = std::move(newest);
        lastFrame_ = frame_->number;
        chunks_.start(frame_->bytes.data(), frame_->bytes.size());
    }
    length = chunks_.next(payload);
    return wire::kTypeVideoChunk;
}

// After frame 7, frame 8 will do, 9 only as a key frame, and 7 itself is refused; the first frame
// must be a key.
bool VideoSender::follows(const VideoFrame& frame) const {
    if (!lastFrame_) return frame.key;
    return frame.number == *lastFrame_ + 1 || (frame.key && frame.number > *lastFrame_);
}
