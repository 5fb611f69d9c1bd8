/*
 * Writes and reads recordings as pcapng blocks. Each write function builds its blocks with a
 * BlockWriter in the caller's buffer and returns the bytes used. Reader::next() goes the other
 * way: readBlock() loads one block into block_, the block's type picks the function that checks
 * it, and the loop goes on until there is a packet, the end or damage. sectionSeen_ and
 * interfaceSeen_ enforce the order section, interface, packets, and a non-empty error_ stops all
 * further reading.
 */
#include "protocol/recording_format.h"

#include <cstring>

namespace recording {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kInterfaceStatistics = 5;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kEndOfOptions = 0;
constexpr std::uint16_t kTimeResolution = 9;  // if_tsresol
constexpr std::uint8_t kNanoseconds = 9;
constexpr std::uint16_t kPacketFlags = 2;  // epb_flags
constexpr std::uint32_t kInbound = 1;
constexpr std::uint32_t kOutbound = 2;
constexpr std::uint16_t kReceived = 4;             // isb_ifrecv
constexpr std::uint16_t kDropped = 5;              // isb_ifdrop
constexpr std::uint32_t kLargestBlock = 1u << 20;  // ours are near 10 KB; anything this large is damage

// Appends little-endian fields to a block.
class BlockWriter {
public:
    // No size is passed in, so out must have room for the whole block, including what pad() and
    // finish() add.
    BlockWriter(std::uint8_t* out, std::uint32_t type) : out_(out) {
        u32(type);
        u32(0);  // the length, filled in by finish()
    }
    void u16(std::uint16_t v) { wire::storeU16(take(2), v); }
    void u32(std::uint32_t v) { wire::storeU32(take(4), v); }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void time(std::uint64_t ns) {  // pcapng's order: the high word first
        u32(static_cast<std::uint32_t>(ns >> 32));
        u32(static_cast<std::uint32_t>(ns));
    }
    void bytes(const std::uint8_t* data, std::size_t size) {
        if (size > 0) std::memcpy(take(size), data, size);
    }
    void option(std::uint16_t code, std::uint16_t length) {
        u16(code);
        u16(length);
    }
    // Counts from the block's start. An option's length field keeps the unpadded size, so a 1-byte
    // value says 1 and takes up 4 bytes.
    void pad() {
        while (size_ % 4 != 0) out_[size_++] = 0;
    }
    // Must come last and on a multiple of four, since it does not pad. The total stands at both
    // ends of the block and counts itself: a statistics block has 48 bytes before this call, so 52
    // is written at offset 4 and at the end.
    std::size_t finish() {
        const std::uint32_t total = static_cast<std::uint32_t>(size_ + 4);
        u32(total);
        wire::storeU32(out_ + 4, total);
        return size_;
    }

private:
    std::uint8_t* take(std::size_t n) {
        std::uint8_t* at = out_ + size_;
        size_ += n;
        return at;
    }
    std::uint8_t* out_;
    std::size_t size_ = 0;
};

// Low word first, as u64() writes it; block time stamps have the opposite word order and must not
// be read with this.
std::uint64_t loadU64(const std::uint8_t* p) {
    return wire::loadU32(p) | static_cast<std::uint64_t>(wire::loadU32(p + 4)) << 32;
}

// Calls found(code, value, length) for each option in [at, end); false when
// they run past the end.
template <typename Found>
bool forEachOption(const std::uint8_t* at, const std::uint8_t* end, Found found) {
    // An end marker is not required: options that stop exactly at the end are whole too, while 1
    // to 3 leftover bytes make the result false.
    while (end - at >= 4) {
        const std::uint16_t code = wire::loadU16(at);
        const std::size_t length = wire::loadU16(at + 2);
        if (code == kEndOfOptions) return true;
        const std::size_t padded = (length + 3) & ~std::size_t{3};
        // Checked before found() is called, so the callback can read length bytes at value without
        // a check of its own. The 4 is the option's code and length.
        if (static_cast<std::size_t>(end - at - 4) < padded) return false;
        found(code, at + 4, length);
        at += 4 + padded;
    }
    return at == end;
}

}  // namespace

// The sizes must add up to kFileHeaderSize: 28 bytes of section and 32 of interface. A change to
// the fields here needs the constant changed too.
std::size_t writeFileHeader(std::uint8_t* out) {
    BlockWriter section(out, kSectionHeader);
    section.u32(kByteOrderMagic);
    section.u16(1);  // version 1.0
    section.u16(0);
    section.u64(~std::uint64_t{0});  // section length not given
    std::size_t size = section.finish();

    BlockWriter interface(out + size, kInterfaceDescription);
    interface.u16(kLinkType);
    interface.u16(0);
    interface.u32(0);  // no snap length: every packet whole
    interface.option(kTimeResolution, 1);
    const std::uint8_t nanoseconds = kNanoseconds;
    interface.bytes(&nanoseconds, 1);
    interface.pad();
    interface.option(kEndOfOptions, 0);
    return size + interface.finish();
}

// The size must agree with packetBlockSize(). A 66-byte login makes captured 78, which pad() fills
// to 80, and the block is 28 + 80 + 12 + 4 = 124 bytes.
std::size_t writePacketBlock(std::uint8_t* out, std::uint64_t timeNs, Direction direction, std::uint64_t cycle,
                             const std::uint8_t* packet, std::size_t size, Origin origin) {
    BlockWriter block(out, kEnhancedPacket);
    block.u32(0);  // interface
    block.time(timeNs);
    const auto captured = static_cast<std::uint32_t>(kPacketHeaderSize + size);
    block.u32(captured);
    // Captured and original length are equal because packets are stored whole; readPacket()
    // refuses a block where they differ.
    block.u32(captured);
    // Zeroed first, so that bytes 2 and 3, which nothing sets, go out as 0.
    std::uint8_t header[kPacketHeaderSize] = {};
    header[kPacketDirectionOffset] = static_cast<std::uint8_t>(direction);
    header[kPacketOriginOffset] = static_cast<std::uint8_t>(origin);
    wire::storeU32(header + kPacketCycleOffset, static_cast<std::uint32_t>(cycle));
    wire::storeU32(header + kPacketCycleOffset + 4, static_cast<std::uint32_t>(cycle >> 32));
    block.bytes(header, sizeof header);
    block.bytes(packet, size);
    block.pad();
    block.option(kPacketFlags, 4);
    block.u32(direction == Direction::toClient ? kInbound : kOutbound);
    block.option(kEndOfOptions, 0);
    return block.finish();
}

std::size_t writeStatisticsBlock(std::uint8_t* out, std::uint64_t timeNs, std::uint64_t recorded,
                                 std::uint64_t dropped) {
    BlockWriter block(out, kInterfaceStatistics);
    block.u32(0);
    block.time(timeNs);
    block.option(kReceived, 8);
    // The received count includes the dropped packets: 100 recorded and 3 dropped are written as
    // 103 and 3.
    block.u64(recorded + dropped);
    block.option(kDropped, 8);
    block.u64(dropped);
    block.option(kEndOfOptions, 0);
    return block.finish();
}

// Returns the outcome as well as setting error_, so that a check can report and leave in one
// statement. The position is the start of the current block, not of the faulty field.
Reader::Outcome Reader::damaged(const std::string& what) {
    error_ = "damaged at byte " + std::to_string(offset_) + ": " + what;
    return Outcome::damaged;
}

// Reads the next block's body into block_; false at the end of the file or
// on damage (error_ set).
bool Reader::readBlock(std::uint32_t& type) {
    std::uint8_t head[8];
    const std::size_t got = std::fread(head, 1, sizeof head, file_);
    // Zero bytes at the end of the file is the one clean end. A read error that yields nothing
    // falls through to the damage below, since feof() is false then.
    if (got == 0 && std::feof(file_)) return false;
    if (got < sizeof head) {
        damaged("the file ends inside a block's header");
        return false;
    }
    type = wire::loadU32(head);
    // Tested before the length, so that a file of another kind is reported as such and not as a
    // block of odd size.
    if (!sectionSeen_ && type != kSectionHeader) {
        damaged("not a pcapng file");
        return false;
    }
    const std::uint32_t length = wire::loadU32(head + 4);
    // 12 bytes are the type and the two lengths, so the body read below holds at least the closing
    // length. The upper limit keeps a damaged length from causing a huge allocation.
    if (length < 12 || length % 4 != 0 || length > kLargestBlock) {
        damaged("a block claims " + std::to_string(length) + " bytes");
        return false;
    }
    block_.resize(length - 8);
    if (std::fread(block_.data(), 1, block_.size(), file_) < block_.size()) {
        damaged("the file ends inside a block (truncated)");
        return false;
    }
    if (wire::loadU32(block_.data() + block_.size() - 4) != length) {
        damaged("a block's two lengths differ");
        return false;
    }
    // Drops the closing length, so that the checks on block_.size() that follow count body bytes
    // alone.
    block_.resize(block_.size() - 4);
    return true;
}

Reader::Outcome Reader::next(Packet& packet) {
    for (;;) {
        // Damage is final: every later call returns it again without reading on.
        if (!error_.empty()) return Outcome::damaged;
        std::uint32_t type = 0;
        const long at = std::ftell(file_);
        offset_ = at < 0 ? 0 : static_cast<std::uint64_t>(at);
        if (!readBlock(type))
            return error_.empty() ? (sectionSeen_ ? Outcome::end : damaged("the file is empty")) : Outcome::damaged;
        // Here Outcome::end means "go on with the next block"; readSection() and readInterface()
        // return it for success. The real end of the file is returned above.
        Outcome outcome = Outcome::end;
        switch (type) {
        case kSectionHeader: outcome = readSection(); break;
        case kInterfaceDescription: outcome = readInterface(); break;
        case kEnhancedPacket: return readPacket(packet);
        case kInterfaceStatistics: readStatistics(); break;
        default: break;  // blocks other tools add are no concern of ours
        }
        if (outcome == Outcome::damaged) return outcome;
    }
}

Reader::Outcome Reader::readSection() {
    if (sectionSeen_) return damaged("a second section: only one recording per file is read");
    if (block_.size() < 16 || wire::loadU32(block_.data()) != kByteOrderMagic)
        return damaged("not a little-endian pcapng section");
    sectionSeen_ = true;
    return Outcome::end;
}

Reader::Outcome Reader::readInterface() {
    if (interfaceSeen_) return damaged("a second interface");
    if (block_.size() < 8) return damaged("an interface block too short");
    const std::uint16_t linkType = wire::loadU16(block_.data());
    if (linkType != kLinkType) return damaged("link type " + std::to_string(linkType) + ", not a bot link recording");
    // Stays false without the option, because pcapng then means microseconds and every time would
    // be read wrongly.
    bool nanoseconds = false;
    const bool whole = forEachOption(block_.data() + 8, block_.data() + block_.size(),
                                     [&](std::uint16_t code, const std::uint8_t* value, std::size_t length) {
                                         if (code == kTimeResolution && length == 1)
                                             nanoseconds = *value == kNanoseconds;
                                     });
    if (!whole) return damaged("an interface's options run past its end");
    if (!nanoseconds) return damaged("time stamps not in nanoseconds");
    interfaceSeen_ = true;
    return Outcome::end;
}

// All checks come before the first assignment, so a damaged block leaves the caller's packet as it
// was. The 20 fixed bytes are the interface, two time words and two lengths.
Reader::Outcome Reader::readPacket(Packet& packet) {
    if (!interfaceSeen_) return damaged("a packet before the interface");
    if (block_.size() < 20) return damaged("a packet block too short");
    const std::uint8_t* body = block_.data();
    const std::uint32_t captured = wire::loadU32(body + 12);
    const std::uint32_t original = wire::loadU32(body + 16);
    if (wire::loadU32(body) != 0) return damaged("a packet of an unknown interface");
    // The subtraction cannot wrap, as at least 20 bytes were checked above.
    if (captured > block_.size() - 20) return damaged("a packet longer than its block");
    if (captured != original) return damaged("a packet cut short when recorded");
    // Exactly 12 is accepted and gives a packet with no bytes.
    if (captured < kPacketHeaderSize) return damaged("a packet without its header");
    const std::uint8_t* data = body + 20;
    const std::uint8_t direction = data[kPacketDirectionOffset];
    const std::uint8_t origin = data[kPacketOriginOffset];
    if (direction > static_cast<std::uint8_t>(Direction::toClient)) return damaged("an unknown direction");
    if (origin > static_cast<std::uint8_t>(Origin::carriedOver)) return damaged("an unknown origin");
    packet.timeNs = static_cast<std::uint64_t>(wire::loadU32(body + 4)) << 32 | wire::loadU32(body + 8);
    packet.direction = static_cast<Direction>(direction);
    packet.cycle = loadU64(data + kPacketCycleOffset);
    packet.origin = static_cast<Origin>(origin);
    packet.bytes.assign(data + kPacketHeaderSize, data + captured);
    return Outcome::packet;
}

// Damage here is not reported: the counts are extra, and the packets stay readable without them.
// dropped_ then remains empty, or keeps the value of an earlier block.
void Reader::readStatistics() {
    if (block_.size() < 12) return;
    forEachOption(block_.data() + 12, block_.data() + block_.size(),
                  [&](std::uint16_t code, const std::uint8_t* value, std::size_t length) {
                      if (code == kDropped && length == 8) dropped_ = loadU64(value);
                  });
}

}  // namespace recording
