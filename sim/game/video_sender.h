// The arena's video stream. The feed encodes each frame once, for every
// client with video on; each client's sender sends the set-up reply first,
// then, from the next key frame on, every frame in turn, each split into
// chunks of up to 10000 bytes, one chunk per reply. A reply of exactly 10204
// bytes means more chunks of the frame follow; a shorter one ends it, and a
// frame whose size is a multiple of 10000 is closed by an empty chunk (a
// reply of 204 bytes).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "protocol/packets.h"
#include "sim/world/renderer.h"
#include "sim/world/scenario.h"
#include "video/ffv1_encoder.h"

struct VideoFrame {
    std::uint64_t number = 0;  // frames encoded before this one
    std::uint64_t step = 0;    // the world step it shows
    bool key = false;          // decodes without the frames before it
    std::vector<std::uint8_t> bytes;
};

// One encoder for all clients: a frame costs the same for one client as for sixty.
// Encoding a frame takes milliseconds (the first one, at a large size, most of
// a second), so a server that serves everyone from one thread has it done
// aside, on the feed's own thread, and sends the newest frame finished; where
// each reply must carry the same video every run, the frame is encoded in
// place, before the caller goes on.
class VideoFeed {
public:
    using Render = std::function<const Picture&()>;
    enum class Encoding { InPlace, Aside };

    // Throws std::runtime_error when the encoder cannot be opened.
    explicit VideoFeed(const VideoSettings& settings = VideoSettings(), Encoding encoding = Encoding::InPlace);
    ~VideoFeed();
    VideoFeed(const VideoFeed&) = delete;
    VideoFeed& operator=(const VideoFeed&) = delete;
    const VideoSettings& settings() const { return settings_; }

    // The newest frame finished, or none yet. A new one is drawn by render()
    // when none was drawn yet or the last one drawn is the settings' steps per
    // frame old at `step`; encoded in place, it is the one returned; encoded
    // aside, it comes with a later call (and no new one is drawn meanwhile).
    // Rethrows here what the encoder threw.
    std::shared_ptr<const VideoFrame> latest(std::uint64_t step, const Render& render);

private:
    bool due(std::uint64_t step) const;
    std::shared_ptr<const VideoFrame> encode(const Picture& picture, std::uint64_t step);
    void encodeAside();

    VideoSettings settings_;
    Ffv1Encoder encoder_;
    std::uint64_t encoded_ = 0;
    std::optional<std::uint64_t> drawnStep_;  // the step of the last picture drawn

    std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    std::shared_ptr<const VideoFrame> latest_;
    Picture pending_;  // drawn, to be encoded aside; the worker's while busy_
    std::uint64_t pendingStep_ = 0;
    bool pendingReady_ = false;
    bool busy_ = false;  // a picture is drawn or being encoded
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread worker_;  // last: starts when everything else is there
};

// One client's place in the feed. Frames after a key frame decode only on
// top of the frame before them, so a client that missed a frame (its
// replies came too slowly) waits for the next key frame, as a client that
// starts video does.
class VideoSender {
public:
    explicit VideoSender(VideoFeed& feed) : feed_(feed) {}

    // The payload of the next reply: writes it at payload (room for
    // wire::kMaxPayload bytes), returns the reply type and sets length.
    // Type 0 with length 0 while no frame is due for this client.
    std::uint8_t nextPayload(std::uint64_t step, const VideoFeed::Render& render, std::uint8_t* payload,
                             std::size_t& length);

private:
    bool follows(const VideoFrame& frame) const;

    VideoFeed& feed_;
    bool setupSent_ = false;
    std::shared_ptr<const VideoFrame> frame_;  // the one being sent, kept while others move on
    wire::FrameChunker chunks_;
    std::optional<std::uint64_t> lastFrame_;  // the number of the last frame begun
};
