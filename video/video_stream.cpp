// Placeholder until the decoder lands: video replies are accepted and ignored.
#include "video/video_stream.h"

void handleVideoSetup(const std::uint8_t*, std::size_t) {}
void handleVideoChunk(const std::uint8_t*, std::size_t) {}
