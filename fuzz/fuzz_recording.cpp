// The recording reader on any bytes: whatever a damaged or hostile file holds,
// it reads within its bounds, allocates within its block limit, and ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "protocol/packets.h"
#include "protocol/recording_format.h"
#include "protocol/reply_framer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file) return 0;
    recording::Reader reader(file);
    recording::Packet packet;
    while (reader.next(packet) == recording::Reader::Outcome::packet) {
        // What the dump tool and the replay read of a packet that passed their size checks.
        const std::size_t length = packet.bytes.size();
        if (packet.direction == recording::Direction::toServer && length == wire::kCommandSize)
            wire::readCommand(packet.bytes.data());
        else if (wire::isWholeReply(packet.bytes.data(), length)) {
            wire::readReplyHeader(packet.bytes.data());
            wire::readVideoSetup(packet.bytes.data(), length);
        }
    }
    std::fclose(file);
    return 0;
}
