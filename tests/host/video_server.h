// A scripted bot server with a camera, for the host's and the example's video
// tests: it answers a video request with the status a test chooses and, once
// granted, sends a set-up and then frames made with the real FFV1 encoder,
// one chunk per reply, then plain replies: the last frame stays on the
// client. Runs on a free loopback port.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/wire.h"
#include "tests/support/fake_server.h"
#include "video/ffv1_encoder.h"

namespace host_testing {

using testing_support::Bytes;

// A bgr0 picture that differs in every pixel and channel, and from frame to frame.
inline Bytes cameraPicture(int width, int height, int frame) {
    Bytes picture(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &picture[(static_cast<std::size_t>(y) * width + x) * 4];
            pixel[0] = static_cast<std::uint8_t>(x * 5 + frame * 3);
            pixel[1] = static_cast<std::uint8_t>(y * 7 + frame * 13);
            pixel[2] = static_cast<std::uint8_t>((x ^ (y * 3)) + frame * 29);
            pixel[3] = 0;
        }
    return picture;
}

// The picture as CopyVideoFrame gives it: blue, green, red a pixel.
inline Bytes withoutFourthBytes(const Bytes& bgr0) {
    Bytes bgr;
    bgr.reserve(bgr0.size() / 4 * 3);
    for (std::size_t i = 0; i < bgr0.size(); i += 4) bgr.insert(bgr.end(), &bgr0[i], &bgr0[i] + 3);
    return bgr;
}

class VideoServer {
public:
    // frames pictures of width x height; answer is the status of the reply to
    // a video request (6: granted, 7: refused).
    VideoServer(int width, int height, int frames, std::uint8_t answer = wire::status::kVideoStarted)
        : answer_(answer), server_([this](testing_support::FakeConnection& connection) { serve(connection); }) {
        Ffv1Encoder encoder(width, height);
        replies_.push_back(testing_support::videoSetupReply(width, height));
        for (int frame = 0; frame < frames; ++frame) {
            Bytes picture = cameraPicture(width, height, frame);
            for (auto& chunk : testing_support::videoChunkReplies(encoder.encode(picture.data(), width * 4)))
                replies_.push_back(std::move(chunk));
            lastPicture_ = withoutFourthBytes(picture);
        }
    }

    std::uint16_t port() const { return server_.port(); }
    int videoRequests() const { return videoRequests_.load(); }
    // Every reply of the stream has been answered with the next command.
    bool streamDone() const { return streamDone_.load(); }
    const Bytes& lastPicture() const { return lastPicture_; }
    // Ends the connection at the next command; the next one is served again.
    void hangUp() { hangUp_ = true; }

private:
    void serve(testing_support::FakeConnection& connection) {
        if (!connection.handshake()) return;
        std::size_t next = 0;
        bool streaming = false;
        connection.replyLoop(
            [&](int, const testing_support::Command& command) -> std::optional<testing_support::Reply> {
                if (hangUp_.exchange(false)) return std::nullopt;
                testing_support::Reply plain;
                if (command.requestCode == wire::kRequestVideo) {
                    ++videoRequests_;
                    streaming = answer_ == wire::status::kVideoStarted;
                    next = 0;
                    plain.status = answer_;
                    return plain;
                }
                if (!streaming) return plain;
                if (next == replies_.size()) {
                    streamDone_ = true;
                    return plain;
                }
                return replies_[next++];
            });
    }

    std::uint8_t answer_;
    std::vector<testing_support::Reply> replies_;
    Bytes lastPicture_;
    std::atomic<int> videoRequests_{0};
    std::atomic<bool> streamDone_{false};
    std::atomic<bool> hangUp_{false};
    testing_support::FakeServer server_;  // last: stops before the state above goes
};

}  // namespace host_testing
