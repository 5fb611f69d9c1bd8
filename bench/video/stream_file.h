// The benchmark's stream: made by the ffmpeg command line as a .nut file, and
// its compressed frames read back with libavformat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StreamFile {
    std::string path;
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> frames;
};

// Encodes frameCount frames of ffmpeg's test pattern as the bot server sends
// them (bgr0, FFV1 level 1, a group of 10) into directory/stream.nut; throws
// on failure.
StreamFile makeStreamFile(const std::string& directory, int width, int height, int frameCount);
