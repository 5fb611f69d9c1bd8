// The arena's video stream. The feed encodes each frame once, for every
// client with video on; each client's sender sends the set-up reply first,
// then, from the next key frame on, every frame in turn, each split into
// chunks of up to 10000 bytes, one chunk per reply. A reply of exactly 10204
// bytes means more chunks of the frame follow; a shorter one ends it, and a
// frame whose size is a multiple of 10000 is closed by an empty chunk (a
// reply of 204 bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/packets.h"
#include "sim/renderer.h"
#include "sim/scenario.h"
#include "video/ffv1_encoder.h"


struct VideoFrame {
    std::uint64_t number = 0;  // frames encoded before this one
    std::uint64_t step = 0;    // the world step it shows
    bool key = false;          // decodes without the frames before it
    std::vector<std::uint8_t> bytes;
};

// One encoder for all clients: a frame costs the same for one client as for sixty.
class VideoFeed {
public:
    using Render = std::function<const Picture&()>;

    // Throws std::runtime_error when the encoder cannot be opened.
    explicit VideoFeed(const VideoSettings& settings = VideoSettings());
    const VideoSettings& settings() const { return settings_; }

    // The newest frame. A new one is encoded from render() when there is
    // none yet or the newest is the settings' steps per frame old at `step`.
    std::shared_ptr<const VideoFrame> latest(std::uint64_t step, const Render& render);

private:
    VideoSettings settings_;
    Ffv1Encoder encoder_;
    std::shared_ptr<const VideoFrame> latest_;
    std::uint64_t encoded_ = 0;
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
    std::optional<std::uint64_t> lastFrame_;   // the number of the last frame begun
};
