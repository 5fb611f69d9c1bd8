/*
 * Turns drawn pictures into numbered frames and cuts these into reply payloads. A sender asks the
 * feed for a frame only when it has finished its last one, and that request is also what makes the
 * feed draw. With a worker, pending_ passes back and forth by two flags under mutex_: busy_ marks
 * the round from drawing to finished frame, pendingReady_ the moment the worker may take over.
 */
#include "sim/game/video_sender.h"

#include <algorithm>
#include <cstring>

VideoFeed::VideoFeed(const VideoSettings& settings, Encoding encoding)
    : settings_(settings), encoder_(settings.width, settings.height) {
    // Only Aside starts a thread, so joinable() later tells the two modes apart.
    if (encoding == Encoding::Aside) worker_ = std::thread([this] { encodeAside(); });
}

VideoFeed::~VideoFeed() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

// A world that started afresh counts its steps from 0 again.
bool VideoFeed::due(std::uint64_t step) const {
    // At 4 steps per frame with the last picture drawn at step 100, step 103 is not due and 104
    // is.
    return !drawnStep_ || step < *drawnStep_ || step >= *drawnStep_ + settings_.stepsPerFrame;
}

std::shared_ptr<const VideoFrame> VideoFeed::encode(const Picture& picture, std::uint64_t step) {
    auto frame = std::make_shared<VideoFrame>();
    frame->bytes = encoder_.encode(picture.bgr0.data(), picture.stride());
    frame->key = encoder_.keyFrame();
    // Counted only once encoding has succeeded, so a throw leaves no gap in the numbers.
    frame->number = encoded_++;
    frame->step = step;
    return frame;
}

std::shared_ptr<const VideoFrame> VideoFeed::latest(std::uint64_t step, const Render& render) {
    if (!worker_.joinable()) {
        if (due(step)) {
            drawnStep_ = step;
            latest_ = encode(render(), step);
        }
        return latest_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The worker has ended by then and failure_ is never cleared, so every later call throws too.
    if (failure_) std::rethrow_exception(failure_);
    std::shared_ptr<const VideoFrame> newest = latest_;
    if (busy_ || !due(step)) return newest;
    busy_ = true;
    lock.unlock();
    // The worker waits for pendingReady_, so the picture is the caller's to fill until then.
    const Picture& picture = render();
    pending_.width = picture.width;
    pending_.height = picture.height;
    // A copy, because the worker reads it after render()'s picture has gone back to its owner.
    pending_.bgr0.assign(picture.bgr0.begin(), picture.bgr0.end());
    drawnStep_ = step;
    lock.lock();
    pendingStep_ = step;
    pendingReady_ = true;
    lock.unlock();
    wake_.notify_one();
    return newest;
}

void VideoFeed::encodeAside() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pendingReady_ || stopping_; });
        if (stopping_) return;
        pendingReady_ = false;
        // Encoding runs unlocked, so latest() can hand out the previous frame meanwhile.
        lock.unlock();
        std::shared_ptr<const VideoFrame> frame;
        std::exception_ptr failure;
        // An exception that left the thread's function would end the whole program.
        try {
            frame = encode(pending_, pendingStep_);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (frame) latest_ = std::move(frame);
        failure_ = failure;
        busy_ = false;
        if (failure_) return;
    }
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
        // The newest frame may be the one just sent; its number then equals lastFrame_ and nothing
        // is sent.
        if (!newest || !follows(*newest)) return 0;
        frame_ = std::move(newest);
        lastFrame_ = frame_->number;
        // The chunker is given a pointer into frame_'s bytes, so frame_ must be held until the
        // last chunk.
        chunks_.start(frame_->bytes.data(), frame_->bytes.size());
    }
    length = chunks_.next(payload);
    return wire::kTypeVideoChunk;
}

bool VideoSender::follows(const VideoFrame& frame) const {
    if (!lastFrame_) return frame.key;
    // After frame 7, frame 8 is taken whatever its kind, frame 10 only if it is a key frame.
    return frame.number == *lastFrame_ + 1 || (frame.key && frame.number > *lastFrame_);
}
