#include "tools/dump/video_export.h"

#include <cstdio>
#include <cstring>

#include "protocol/packets.h"
#include "video/ffv1_decoder.h"
#include "video/video_stream.h"

namespace {

constexpr AVRational kMilliseconds{1, 1000};

std::string libavError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

VideoExport::~VideoExport() {
    if (!output_) return;
    if (output_->pb) avio_closep(&output_->pb);
    avformat_free_context(output_);
}

bool VideoExport::start(int width, int height, std::string& error) {
    decoder_ = openFfv1Decoder(width, height);
    scratch_.reset(av_frame_alloc());
    picture_.reset(av_frame_alloc());
    frame_.reset(av_packet_alloc());
    if (!decoder_ || !scratch_ || !picture_ || !frame_) {
        error = "the FFV1 decoder cannot be opened";
        return false;
    }
    started_ = true;
    width_ = width;
    height_ = height;
    return path_.empty() || startMatroska(width, height, error);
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
    stream->time_base = kMilliseconds;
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
    const std::uint8_t type = reply[wire::kReplyTypeOffset];
    if (type == wire::kTypeVideoSetup) {
        const std::optional<wire::VideoSetup> setup = wire::readVideoSetup(reply, length);
        collected_.clear();
        overflowed_ = false;
        if (!setup || setup->width <= 0 || setup->height <= 0 || setup->width > kMaxVideoSide || setup->height > kMaxVideoSide) {
            notes_.push_back("a video set-up with no usable size was ignored");
            return true;
        }
        if (!started_) return start(setup->width, setup->height, error);
        if (setup->width != width_ || setup->height != height_) {
            if (!sizeChanged_) notes_.push_back("the video changed its size; only the first size is exported");
            sizeChanged_ = true;
        }
        return true;
    }
    if (type != wire::kTypeVideoChunk || !started_ || sizeChanged_) return true;
    const std::size_t chunk = length - wire::kReplyFixedSize;
    // No frame of this size is that large: it is damaged, and dropped whole.
    const std::size_t largest = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4 + 1024;
    if (collected_.size() + chunk > largest) overflowed_ = true;
    if (!overflowed_) collected_.insert(collected_.end(), reply + wire::kReplyPayloadOffset, reply + length);
    if (!wire::chunkEndsFrame(length)) return true;
    const bool whole = !overflowed_ && !collected_.empty();
    overflowed_ = false;
    return !whole || writeFrame(timeNs, error);
}

bool VideoExport::writeFrame(std::uint64_t timeNs, std::string& error) {
    av_packet_unref(frame_.get());
    if (av_new_packet(frame_.get(), static_cast<int>(collected_.size())) < 0) {
        error = "out of memory";
        return false;
    }
    std::memcpy(frame_->data, collected_.data(), collected_.size());
    collected_.clear();
    if (!decodeFrame(*decoder_, *frame_, *scratch_, *picture_)) {
        notes_.push_back("a frame the decoder rejected was left out");
        return true;
    }
    const bool key = picture_->key_frame != 0;
    if (!keySeen_ && !key) return true;
    if (!keySeen_) firstTimeNs_ = timeNs;
    keySeen_ = true;
    if (!framesDirectory_.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06zu.png", framesWritten_);
        if (!png_.write(*picture_, framesDirectory_ + name, error)) return false;
    }
    ++framesWritten_;
    if (!output_) return true;
    std::int64_t pts = static_cast<std::int64_t>((timeNs - firstTimeNs_) / 1'000'000);
    if (pts <= lastPts_) pts = lastPts_ + 1;  // two frames in one millisecond
    lastPts_ = pts;
    frame_->pts = frame_->dts = av_rescale_q(pts, kMilliseconds, output_->streams[0]->time_base);
    frame_->stream_index = 0;
    frame_->flags = key ? AV_PKT_FLAG_KEY : 0;
    const int result = av_interleaved_write_frame(output_, frame_.get());
    if (result < 0) {
        error = "cannot write a frame: " + libavError(result);
        return false;
    }
    return true;
}

bool VideoExport::finish(std::string& error) {
    if (!started_) {
        error = "the recording holds no video";
        return false;
    }
    if (!headerWritten_) return true;
    const int result = av_write_trailer(output_);
    if (result < 0) {
        error = "cannot finish " + path_ + ": " + libavError(result);
        return false;
    }
    return true;
}
