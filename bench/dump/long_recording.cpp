// Writes a long recording for measuring botlink-dump: bot 0 driven in a
// circle for CYCLES cycles, with a request for bot 1 in REQUESTS of them
// (evenly spread, granted and refused by turns).
//   long_recording OUT.pcapng CYCLES REQUESTS
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tests/support/crafted_recording.h"

// Builds the recording in memory through one CraftedRecording: a handshake first, then one command
// and reply exchange per cycle, with numbers and times that rise together. The buffer is written
// out and emptied whenever it passes 1 MiB, so memory stays bounded however many cycles are asked
// for, and what remains is written after the loop.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: long_recording OUT.pcapng CYCLES REQUESTS\n", stderr);
        return 2;
    }
    const unsigned long long cycles = std::strtoull(argv[2], nullptr, 10);
    const unsigned long long requests = std::strtoull(argv[3], nullptr, 10);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr std::uint64_t kStart = 1'765'000'000'000'000'000;
    testing_support::CraftedRecording recording;
    recording.handshake(kStart, wire::makeLogin("Long run", "1"));
    unsigned long long asked = 0;
    for (unsigned long long n = 1; n <= cycles; ++n) {
        wire::Command command;
        command.driveBytes[0] = 0x1A;
        // Request k (from 0) falls on the first cycle above k * cycles / requests: 10 cycles with
        // 3 requests give cycles 1, 4 and 7. Testing asked < requests first also keeps a count of
        // 0 from dividing by zero.
        const bool request = asked < requests && (asked * cycles) / requests < n;
        command.requestCode = request ? wire::kRequestBotBase + 1 : wire::kRequestNone;
        wire::ReplyHeader reply;
        // The parity is read before asked is raised below, so the first request is granted and the
        // second refused.
        reply.status = !request    ? wire::status::kNone
                       : asked % 2 ? wire::status::kBotHeldByOther
                                   : wire::status::kBotGranted;
        asked += request;
        const double angle = static_cast<double>(n) / 2000.0;
        reply.bots[0] = {static_cast<std::int32_t>(1500 + 800 * std::cos(angle)),
                         static_cast<std::int32_t>(1000 + 800 * std::sin(angle)),
                         static_cast<float>(angle + 1.57),
                         {{0, 200, 0}, {255, 255, 255}, {0, 200, 0}}};
        recording.exchange(kStart + n * 5'000'000, n, command, reply, 300'000);
        if (recording.bytes().size() > (1u << 20)) {
            std::fwrite(recording.bytes().data(), 1, recording.bytes().size(), out);
            recording.bytes().clear();
        }
    }
    const bool written =
        std::fwrite(recording.bytes().data(), 1, recording.bytes().size(), out) == recording.bytes().size();
    // fclose stands first so that the file is closed whatever written holds; it also flushes
    // buffered bytes, so a late write error shows here.
    return std::fclose(out) == 0 && written ? 0 : 1;
}
