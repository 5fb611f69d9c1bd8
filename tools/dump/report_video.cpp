/*
 * Counts every decoded frame and turns those the thinning wants into PNG, each tagged with the
 * cycle of the reply being taken.
 */
#include "tools/dump/report_video.h"

#include <algorithm>

bool ReportVideo::addReply(const std::uint8_t* reply, std::size_t length, std::uint64_t cycle, std::string& error) {
    cycle_ = cycle;
    return frames_.addReply(reply, length, error);
}

double ReportVideo::shownScale() const {
    // One factor for both sides keeps the proportions, and 1.0 prevents enlarging: 1920 x 1080
    // gives 0.25, so 480 x 270.
    return std::min({1.0, double(kShownWidth) / frames_.width(), double(kShownHeight) / frames_.height()});
}

int ReportVideo::shownWidth() const {
    return frames_.started() ? std::max(1, static_cast<int>(frames_.width() * shownScale())) : 0;
}

int ReportVideo::shownHeight() const {
    return frames_.started() ? std::max(1, static_cast<int>(frames_.height() * shownScale())) : 0;
}

bool ReportVideo::keep(const RecordedFrames::Frame& frame, std::string& error) {
    const std::size_t index = decoded_++;
    // Asked before encoding, so that an unwanted frame costs no PNG.
    if (!kept_.wants(index)) return true;
    Frame kept{cycle_, {}};
    if (!png_.encode(frame.picture, shownWidth(), shownHeight(), kept.png, error)) return false;
    // Read before the move below takes the bytes away.
    const std::size_t bytes = kept.png.size();
    kept_.add(index, bytes, std::move(kept));
    return true;
}
