/*
 * Turns recorded replies into decoded pictures and passes them to take_. addReply() sorts replies
 * by type: a set-up starts the decoder or marks a change of size, and a chunk goes to the
 * assembler, which leads to decode() once a frame is whole. Faults in the stream become notes and
 * the run goes on; false is kept for a decoder that cannot start, lack of memory, or a failure in
 * take_.
 */
#include "tools/dump/recorded_frames.h"

#include <algorithm>
#include <cstring>

#include "protocol/packets.h"
#include "video/ffv1_decoder.h"
#include "video/video_stream.h"

bool RecordedFrames::start(int width, int height, std::string& error) {
    decoder_ = openFfv1Decoder(width, height);
    scratch_.reset(av_frame_alloc());
    picture_.reset(av_frame_alloc());
    frame_.reset(av_packet_alloc());
    if (!decoder_ || !scratch_ || !picture_ || !frame_) {
        error = "the FFV1 decoder cannot be opened";
        return false;
    }
    // The largest frame the assembler must accept follows from the picture size, so it is known
    // only now.
    frames_.restart(wire::frameCapacity(static_cast<std::size_t>(width), static_cast<std::size_t>(height)));
    started_ = true;
    width_ = width;
    height_ = height;
    return true;
}

bool RecordedFrames::addReply(const std::uint8_t* reply, std::size_t length, std::string& error) {
    const std::uint8_t type = reply[wire::kReplyTypeOffset];
    if (type == wire::kTypeVideoSetup) {
        const std::optional<wire::VideoSetup> setup = wire::readVideoSetup(reply, length);
        frames_.restart(frames_.capacity());  // a set-up ends the frame being joined
        if (!setup || setup->width <= 0 || setup->height <= 0 || setup->width > kMaxVideoSide ||
            setup->height > kMaxVideoSide) {
            note("a video set-up with no usable size was ignored");
            return true;
        }
        if (!started_) return start(setup->width, setup->height, error);
        if (setup->width != width_ || setup->height != height_) {
            note("the video changed its size; only the first size is used");
            // Nothing resets this, so chunks stay ignored even if a later set-up returns to the
            // first size.
            sizeChanged_ = true;
        }
        return true;
    }
    if (type != wire::kTypeVideoChunk || !started_ || sizeChanged_) return true;
    const wire::FrameAssembler::Chunk chunk = frames_.add(reply, length, collected_);
    const bool whole = chunk.outcome == wire::FrameAssembler::Outcome::frameWhole && chunk.frameSize > 0;
    // A chunk that does not complete a frame is a success with nothing to do yet.
    return !whole || decode(chunk.frameSize, error);
}

bool RecordedFrames::decode(std::size_t size, std::string& error) {
    av_packet_unref(frame_.get());
    if (av_new_packet(frame_.get(), static_cast<int>(size)) < 0) {
        error = "out of memory";
        return false;
    }
    // av_new_packet() allocates the zeroed padding that libavcodec's decoders may read past the
    // data, which the assembler's buffer need not have.
    std::memcpy(frame_->data, collected_.data(), size);
    if (!decodeFrame(*decoder_, *frame_, *scratch_, *picture_)) {
        note("frames the decoder rejected were left out");
        return true;
    }
    const bool key = picture_->key_frame != 0;
    // Set only after a key frame has decoded, so a rejected one does not open the way for the
    // frames that depend on it.
    keySeen_ = keySeen_ || key;
    if (!keySeen_) return true;
    return take_(Frame{*frame_, *picture_, key}, error);
}

// Each note once: a long recording may repeat the same fault many times.
void RecordedFrames::note(const std::string& text) {
    if (std::find(notes_.begin(), notes_.end(), text) == notes_.end()) notes_.push_back(text);
}
