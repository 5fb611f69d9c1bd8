// The recording file: pcapng with one interface of link type 147 (the first of
// the user-defined types). Each packet block carries one packet of the
// conversation behind a 12-byte header of our own:
//   byte 0      direction: 0 client to server, 1 server to client
//   byte 1      origin: 0 received or sent at this point of the recording;
//               1 carried over: a reply received before the recording began
//               (the video set-up in force then), written at its start so
//               that the video can be decoded from the next key frame
//   bytes 2-3   0
//   bytes 4-11  the cycle number, unsigned 64-bit little-endian: 0 for the
//               greeting and the login, n for the nth command and its reply
//               (a carried-over reply keeps the cycle it came in)
//   bytes 12-   the packet as it travelled
// The block's flags say the direction too (inbound for the server's packets),
// for tools that know nothing of the header. A statistics block at the end
// counts the packets recorded and those dropped (isb_ifdrop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire.h"

namespace recording {

constexpr std::uint16_t kLinkType = 147;
constexpr std::size_t kPacketHeaderSize = 12;
constexpr std::size_t kPacketDirectionOffset = 0;
constexpr std::size_t kPacketOriginOffset = 1;
constexpr std::size_t kPacketCycleOffset = 4;

enum class Direction : std::uint8_t { toServer = 0, toClient = 1 };
enum class Origin : std::uint8_t { live = 0, carriedOver = 1 };

// The file's start: section header and interface description.
constexpr std::size_t kFileHeaderSize = 28 + 32;
std::size_t writeFileHeader(std::uint8_t* out);

// A packet block; out needs room for packetBlockSize(size) bytes.
constexpr std::size_t packetBlockSize(std::size_t packetSize) {
    return 28 + ((kPacketHeaderSize + packetSize + 3) & ~std::size_t{3}) + 12 + 4;
}
constexpr std::size_t kLargestPacketBlock = packetBlockSize(wire::kReplyMaxSize);
std::size_t writePacketBlock(std::uint8_t* out, std::uint64_t timeNs, Direction direction, std::uint64_t cycle,
                             const std::uint8_t* packet, std::size_t size, Origin origin = Origin::live);

// The closing statistics block.
constexpr std::size_t kStatisticsBlockSize = 20 + 12 + 12 + 4 + 4;
std::size_t writeStatisticsBlock(std::uint8_t* out, std::uint64_t timeNs, std::uint64_t recorded,
                                 std::uint64_t dropped);

struct Packet {
    std::uint64_t timeNs = 0;  // since 1970, UTC
    Direction direction = Direction::toServer;
    std::uint64_t cycle = 0;
    std::vector<std::uint8_t> bytes;  // the packet as it travelled
    Origin origin = Origin::live;
};

// Reads a recording block by block. A damaged or truncated file yields every
// packet before the damage, then Outcome::damaged with a description.
class Reader {
public:
    explicit Reader(std::FILE* file) : file_(file) {}

    enum class Outcome { packet, end, damaged };
    Outcome next(Packet& packet);

    const std::string& error() const { return error_; }
    // From the closing statistics block, once read; nothing when the
    // recording ended without one (the program was killed).
    std::optional<std::uint64_t> dropped() const { return dropped_; }

private:
    Outcome damaged(const std::string& what);
    bool readBlock(std::uint32_t& type);
    Outcome readSection();
    Outcome readInterface();
    Outcome readPacket(Packet& packet);
    void readStatistics();

    std::FILE* file_;
    std::vector<std::uint8_t> block_;  // the current block's body, without type and lengths
    std::uint64_t offset_ = 0;         // of the current block in the file
    bool sectionSeen_ = false;
    bool interfaceSeen_ = false;
    std::optional<std::uint64_t> dropped_;
    std::string error_;
};

}  // namespace recording
