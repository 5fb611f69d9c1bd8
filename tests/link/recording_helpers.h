// What the recording tests share: a file name of their own, replies that vary
// in size, and reading a recording back.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/recording_format.h"
#include "tests/link/link_fixture.h"
#include "tests/support/temporary_path.h"

namespace testing_support {

namespace fs = std::filesystem;

// Reply n carries n in ballX and a payload whose size varies up to a full chunk.
inline Reply numberedReply(int cycle) {
    static const std::size_t sizes[] = {0, 1, 8, 9999, wire::kMaxPayload, 3};
    Reply reply;
    reply.ballX = cycle;
    reply.payload.assign(sizes[cycle % std::size(sizes)], static_cast<std::uint8_t>(cycle));
    return reply;
}

struct Recorded {
    std::vector<recording::Packet> packets;
    recording::Reader::Outcome last;
    std::optional<std::uint64_t> dropped;
};

inline Recorded readRecording(std::FILE* file) {
    recording::Reader reader(file);
    Recorded recorded;
    recording::Packet packet;
    while ((recorded.last = reader.next(packet)) == recording::Reader::Outcome::packet)
        recorded.packets.push_back(packet);
    EXPECT_NE(recorded.last, recording::Reader::Outcome::damaged) << reader.error();
    recorded.dropped = reader.dropped();
    return recorded;
}

// The recording at path, read whole; the file is removed.
inline Recorded readRecordingFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "no recording at " << path;
        return {{}, recording::Reader::Outcome::damaged, std::nullopt};
    }
    const Recorded recorded = readRecording(file);
    std::fclose(file);
    std::filesystem::remove(path);
    return recorded;
}

}  // namespace testing_support
