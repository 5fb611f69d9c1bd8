// The recorded video stream's frames: the replies' chunks joined into FFV1
// frames and each one decoded (a frame depends on the ones before it since
// the last key frame). Frames before the first key frame, which nothing
// could decode, are left out, and so is every frame once the stream changes
// its size. What was left out is noted, for the user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/frame_assembler.h"
#include "video/libav_handles.h"

class RecordedFrames {
public:
    // A frame as it was sent, and its picture.
    struct Frame {
        const AVPacket& packet;
        const AVFrame& picture;
        bool key;
    };
    // What is done with each frame; false, with a description, stops.
    using Take = std::function<bool(const Frame& frame, std::string& error)>;

    explicit RecordedFrames(Take take) : take_(std::move(take)) {}

    // Takes one recorded reply; false with a description when the decoder
    // cannot be opened or a frame's use failed.
    bool addReply(const std::uint8_t* reply, std::size_t length, std::string& error);

    bool started() const { return started_; }  // a usable set-up came
    int width() const { return width_; }       // the stream's own size
    int height() const { return height_; }
    const std::vector<std::string>& notes() const { return notes_; }

private:
    bool start(int width, int height, std::string& error);
    bool decode(std::size_t size, std::string& error);
    void note(const std::string& text);

    Take take_;
    bool started_ = false;
    bool sizeChanged_ = false;
    bool keySeen_ = false;
    int width_ = 0;
    int height_ = 0;
    CodecContextPtr decoder_;
    FramePtr scratch_;
    FramePtr picture_;
    wire::FrameAssembler frames_;
    wire::VectorFrameStorage collected_;  // the frame being joined
    PacketPtr frame_;                     // the joined frame, padded for the decoder
    std::vector<std::string> notes_;
};
