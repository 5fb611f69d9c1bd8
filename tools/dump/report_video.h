// The recorded video as pictures for the report: every frame is decoded (an
// FFV1 frame depends on the ones before it since the last key frame), and an
// evenly spaced selection is kept as PNG, scaled down to fit kShownWidth x
// kShownHeight, within kMaxFrames frames and kMaxFrameBytes bytes of PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/dump/even_thinning.h"
#include "tools/dump/png_writer.h"
#include "tools/dump/recorded_frames.h"

class ReportVideo {
public:
    static constexpr std::size_t kMaxFrames = 400;
    static constexpr std::size_t kMaxFrameBytes = 5u << 20;  // with the rows, a page under 20 MB
    static constexpr int kShownWidth = 480;
    static constexpr int kShownHeight = 360;

    struct Frame {
        std::uint64_t cycle;  // of the reply that completed it
        std::vector<std::uint8_t> png;
    };

    explicit ReportVideo(std::size_t maxFrames = kMaxFrames, std::size_t maxBytes = kMaxFrameBytes)
        : kept_(maxFrames, maxBytes),
          frames_([this](const RecordedFrames::Frame& frame, std::string& error) { return keep(frame, error); }) {}
    ReportVideo(const ReportVideo&) = delete;
    ReportVideo& operator=(const ReportVideo&) = delete;

    // Takes one recorded reply; false with a description when a picture
    // cannot be made.
    bool addReply(const std::uint8_t* reply, std::size_t length, std::uint64_t cycle, std::string& error);

    const std::vector<EvenThinning<Frame>::Kept>& frames() const { return kept_.kept(); }
    std::size_t framesDecoded() const { return decoded_; }
    std::size_t stride() const { return kept_.stride(); }
    int width() const { return frames_.width(); }  // the stream's own size
    int height() const { return frames_.height(); }
    int shownWidth() const;
    int shownHeight() const;
    const std::vector<std::string>& notes() const { return frames_.notes(); }

private:
    bool keep(const RecordedFrames::Frame& frame, std::string& error);
    double shownScale() const;

    EvenThinning<Frame> kept_;
    PngWriter png_;
    RecordedFrames frames_;
    std::uint64_t cycle_ = 0;  // of the reply being taken
    std::size_t decoded_ = 0;
};
