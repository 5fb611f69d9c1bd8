/*
 * Writes each recorded frame as a PNG, into a Matroska file, or both. A reply's time is stored
 * first, then frames_ calls writeFrame back for a frame it completes. Matroska packets wait in a
 * queue until enough times are known to set the rate; then the header is written, the queue
 * drained, and later packets pass straight through. finish() must come before close(), because the
 * trailer still goes through the open file.
 */
#include "tools/dump/video_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The first frames whose spacing sets the file's frame rate.
constexpr std::size_t kRateSample = 8;

// Frames per second from the median spacing of the frames' times (a
// recording's times jitter by the cycle); 1 when there is no spacing.
AVRational frameRate(const std::vector<std::uint64_t>& timesNs) {
    std::vector<std::uint64_t> spacings;
    for (std::size_t i = 1; i < timesNs.size(); ++i) spacings.push_back(timesNs[i] - timesNs[i - 1]);
    if (spacings.empty()) return {1, 1};
    // Only the middle element needs its sorted place. Spacings of 33, 34 and 90 ms give 34 ms, so
    // one long gap does not slow the file; that is 34000 us, or 500/17 frames per second.
    std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
    // In whole microseconds, so that the fraction stays small: 35 ms is 200/7.
    const std::int64_t medianUs =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(spacings[spacings.size() / 2] / 1000));
    AVRational rate{1, 1};
    av_reduce(&rate.num, &rate.den, 1'000'000, medianUs, 1'000'000);
    return rate;
}

std::string libavError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

VideoExport::~VideoExport() {
    std::string ignored;
    close(ignored);
}

bool VideoExport::close(std::string& error) {
    // Nothing was opened, or it is closed already; this makes the destructor harmless after an
    // explicit close().
    if (!output_) return true;
    // Closing flushes the buffered bytes, so a write error may show up only here. pb is null when
    // the file could not be opened.
    const int result = output_->pb ? avio_closep(&output_->pb) : 0;
    avformat_free_context(output_);
    output_ = nullptr;
    if (result < 0) error = "cannot write " + path_ + ": " + libavError(result);
    return result >= 0;
}

bool VideoExport::startMatroska(int width, int height, std::string& error) {
    int result = avformat_alloc_output_context2(&output_, nullptr, "matroska", path_.c_str());
    if (result < 0) {
        error = "cannot make a Matroska file: " + libavError(result);
        return false;
    }
    AVStream* stream = avformat_new_stream(output_, nullptr);
    if (!stream) {
        error = "cannot add the video stream";
        return false;
    }
    // Only a hint: the muxer may replace the time base when it writes the header, which is why
    // writeQueued() rescales to the stream's own.
    stream->time_base = av_inv_q(rate_);
    stream->avg_frame_rate = rate_;
    stream->r_frame_rate = rate_;
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_FFV1;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    stream->codecpar->format = AV_PIX_FMT_BGR0;
    if ((result = avio_open(&output_->pb, path_.c_str(), AVIO_FLAG_WRITE)) < 0 ||
        (result = avformat_write_header(output_, nullptr)) < 0) {
        error = "cannot write " + path_ + ": " + libavError(result);
        return false;
    }
    headerWritten_ = true;
    return true;
}

bool VideoExport::addReply(const std::uint8_t* reply, std::size_t length, std::uint64_t timeNs, std::string& error) {
    timeNs_ = timeNs;
    return frames_.addReply(reply, length, error);
}

bool VideoExport::writeFrame(const RecordedFrames::Frame& frame, std::string& error) {
    // The zero point of the file's times; it must be taken before the count below goes up.
    if (framesWritten_ == 0) firstTimeNs_ = timeNs_;
    if (!framesDirectory_.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06zu.png", framesWritten_);
        if (!png_.write(frame.picture, framesDirectory_ + name, error)) return false;
    }
    ++framesWritten_;
    return path_.empty() || queueForMatroska(frame.packet, timeNs_, frame.key, error);
}

bool VideoExport::queueForMatroska(const AVPacket& frame, std::uint64_t timeNs, bool key, std::string& error) {
    // The queue holds a packet past this callback, so it needs a reference of its own.
    PacketPtr packet(av_packet_clone(&frame));
    if (!packet) {
        error = "out of memory";
        return false;
    }
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    queued_.push_back({timeNs, std::move(packet)});
    // The eighth frame, giving seven spacings, triggers the header and writes all eight; after
    // that each frame is written at once.
    return (!headerWritten_ && queued_.size() < kRateSample) || writeQueued(error);
}

bool VideoExport::writeQueued(std::string& error) {
    if (!headerWritten_) {
        std::vector<std::uint64_t> times;
        for (const Queued& frame : queued_) times.push_back(frame.timeNs);
        rate_ = frameRate(times);
        if (!startMatroska(frames_.width(), frames_.height(), error)) return false;
    }
    for (Queued& frame : queued_) {
        // Counted in frames at the stream's rate: regular, as a player expects.
        const double seconds = static_cast<double>(frame.timeNs - firstTimeNs_) / 1e9;
        std::int64_t pts = std::llround(seconds * av_q2d(rate_));
        // Times must rise strictly. At 25 frames per second, frames at 45 and 55 ms (1.125 and
        // 1.375) both round to 1, so the second becomes 2. lastPts_ starts at -1, which lets the
        // first frame have 0.
        if (pts <= lastPts_) pts = lastPts_ + 1;
        lastPts_ = pts;
        // FFV1 frames are stored in display order, so decoding and presentation times are the
        // same.
        frame.packet->pts = frame.packet->dts = av_rescale_q(pts, av_inv_q(rate_), output_->streams[0]->time_base);
        frame.packet->stream_index = 0;
        const int result = av_interleaved_write_frame(output_, frame.packet.get());
        if (result < 0) {
            error = "cannot write a frame: " + libavError(result);
            return false;
        }
    }
    queued_.clear();
    return true;
}

bool VideoExport::finish(std::string& error) {
    if (!frames_.started()) {
        error = "the recording holds no video";
        return false;
    }
    if (path_.empty()) return true;
    // A recording with fewer than eight frames gets its header only here; a single frame has no
    // spacing and so a rate of 1.
    if (!queued_.empty() && !writeQueued(error)) return false;
    // libav allows a trailer only after a successful header.
    if (!headerWritten_) return true;
    const int result = av_write_trailer(output_);
    if (result < 0) {
        error = "cannot finish " + path_ + ": " + libavError(result);
        return false;
    }
    return true;
}
