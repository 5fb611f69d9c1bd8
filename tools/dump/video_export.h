// The recorded video stream (its frames as RecordedFrames finds them): as a
// Matroska file, the frames copied as they are, not re-encoded, and/or as one
// PNG file per frame. The file's frame rate is the stream's, from the times
// of its first frames: the Matroska header is written once those are in, and
// each frame's time counts in frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/dump/png_writer.h"
#include "tools/dump/recorded_frames.h"
#include "video/libav_handles.h"

extern "C" {
#include <libavformat/avformat.h>
}

class VideoExport {
public:
    // Either may be empty: no Matroska file, or no PNG files. framesDirectory
    // must exist.
    VideoExport(std::string matroskaPath, std::string framesDirectory)
        : path_(std::move(matroskaPath)),
          framesDirectory_(std::move(framesDirectory)),
          frames_([this](const RecordedFrames::Frame& frame, std::string& error) { return writeFrame(frame, error); }) {
    }
    ~VideoExport();
    VideoExport(const VideoExport&) = delete;
    VideoExport& operator=(const VideoExport&) = delete;

    // Takes one recorded reply; false with a description when the file
    // cannot be written.
    bool addReply(const std::uint8_t* reply, std::size_t length, std::uint64_t timeNs, std::string& error);
    // Ends the file; false when there was no video or it cannot be written.
    bool finish(std::string& error);
    // Closes the finished file; false when what it held back cannot be written.
    bool close(std::string& error);

    std::size_t framesWritten() const { return framesWritten_; }
    // What was left out, for the user.
    const std::vector<std::string>& notes() const { return frames_.notes(); }

private:
    bool startMatroska(int width, int height, std::string& error);
    bool writeFrame(const RecordedFrames::Frame& frame, std::string& error);
    // Keeps a frame for the file until the rate is known, then writes them.
    bool queueForMatroska(const AVPacket& frame, std::uint64_t timeNs, bool key, std::string& error);
    bool writeQueued(std::string& error);

    std::string path_;
    std::string framesDirectory_;
    PngWriter png_;
    RecordedFrames frames_;
    std::uint64_t timeNs_ = 0;  // of the reply being taken
    AVFormatContext* output_ = nullptr;
    bool headerWritten_ = false;
    std::uint64_t firstTimeNs_ = 0;
    std::int64_t lastPts_ = -1;
    AVRational rate_{0, 1};  // frames per second, once known
    struct Queued {
        std::uint64_t timeNs;
        PacketPtr packet;
    };
    std::vector<Queued> queued_;
    std::size_t framesWritten_ = 0;
};
