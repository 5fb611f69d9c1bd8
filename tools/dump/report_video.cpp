#include "tools/dump/report_video.h"

#include <algorithm>
#include <cstring>

#include "protocol/packets.h"
#include "video/ffv1_decoder.h"
#include "video/video_stream.h"

bool ReportVideo::start(int width, int height, std::string& error) {
    decoder_ = openFfv1Decoder(width, height);
    scratch_.reset(av_frame_alloc());
    picture_.reset(av_frame_alloc());
    frame_.reset(av_packet_alloc());
    if (!decoder_ || !scratch_ || !picture_ || !frame_) {
        error = "the FFV1 decoder cannot be opened";
        return false;
    }
    frames_.restart(wire::frameCapacity(static_cast<std::size_t>(width), static_cast<std::size_t>(height)));
    started_ = true;
    width_ = width;
    height_ = height;
    const double scale = std::min({1.0, double(kShownWidth) / width, double(kShownHeight) / height});
    shownWidth_ = std::max(1, static_cast<int>(width * scale));
    shownHeight_ = std::max(1, static_cast<int>(height * scale));
    return true;
}

bool ReportVideo::addReply(const std::uint8_t* reply, std::size_t length, std::uint64_t cycle, std::string& error) {
    const std::uint8_t type = reply[wire::kReplyTypeOffset];
    if (type == wire::kTypeVideoSetup) {
        const std::optional<wire::VideoSetup> setup = wire::readVideoSetup(reply, length);
        frames_.restart(frames_.capacity());  // a set-up ends the frame being joined
        if (!setup || setup->width <= 0 || setup->height <= 0 || setup->width > kMaxVideoSide ||
            setup->height > kMaxVideoSide) {
            notes_.push_back("a video set-up with no usable size was ignored");
            return true;
        }
        if (!started_) return start(setup->width, setup->height, error);
        if (setup->width != width_ || setup->height != height_) {
            if (!sizeChanged_) notes_.push_back("the video changed its size; only the first size is shown");
            sizeChanged_ = true;
        }
        return true;
    }
    if (type != wire::kTypeVideoChunk || !started_ || sizeChanged_) return true;
    const wire::FrameAssembler::Chunk chunk = frames_.add(reply, length, collected_);
    const bool whole = chunk.outcome == wire::FrameAssembler::Outcome::frameWhole && chunk.frameSize > 0;
    return !whole || takeFrame(chunk.frameSize, cycle, error);
}

bool ReportVideo::takeFrame(std::size_t size, std::uint64_t cycle, std::string& error) {
    av_packet_unref(frame_.get());
    if (av_new_packet(frame_.get(), static_cast<int>(size)) < 0) {
        error = "out of memory";
        return false;
    }
    std::memcpy(frame_->data, collected_.data(), size);
    if (!decodeFrame(*decoder_, *frame_, *scratch_, *picture_)) {
        if (notes_.empty() || notes_.back() != "frames the decoder rejected were left out")
            notes_.push_back("frames the decoder rejected were left out");
        return true;
    }
    keySeen_ = keySeen_ || picture_->key_frame != 0;
    if (!keySeen_) return true;  // nothing before the first key frame can be shown
    const std::size_t index = decoded_++;
    if (!kept_.wants(index)) return true;
    Frame kept{cycle, {}};
    if (!png_.encode(*picture_, shownWidth_, shownHeight_, kept.png, error)) return false;
    const std::size_t bytes = kept.png.size();
    kept_.add(index, bytes, std::move(kept));
    return true;
}
