// The recording file: written block by block, read back, and read as far as
// it goes when it was cut short or damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/packets.h"
#include "protocol/recording_format.h"
#include "tests/support/temporary_path.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using recording::Direction;

// A recording in memory together with what reading it must give. packets and packetEnds run in
// parallel, so the packets expected from a cut file are those whose end lies at or before the cut.
struct Written {
    Bytes file;
    std::vector<recording::Packet> packets;
    std::vector<std::size_t> packetEnds;  // where each packet's block ends in file
};

void append(Bytes& file, const std::uint8_t* block, std::size_t size) { file.insert(file.end(), block, block + size); }

// A greeting, a login, a video set-up carried over from before the recording,
// two cycles (one reply a full chunk) and the statistics.
Written sampleRecording(std::uint64_t dropped) {
    Written written;
    // One buffer, large enough for the largest packet block, is reused for every block. Each write
    // function returns the size of its block, and append copies just that many bytes before the
    // next call overwrites them.
    Bytes block(recording::kLargestPacketBlock);
    append(written.file, block.data(), recording::writeFileHeader(block.data()));

    Bytes greeting(wire::kGreetingSize);
    wire::writeGreeting(greeting.data());
    Bytes login(wire::kLoginSize);
    wire::writeLogin(login.data(), wire::makeLogin("Team", "4711"));
    Bytes command(wire::kCommandSize);
    wire::writeCommand(command.data(), {.driveBytes = {0x09, 0xC0}, .requestCode = wire::kRequestVideo});
    Bytes reply(wire::kReplyFixedSize);
    wire::writeReplyHeader(reply.data(), {.status = wire::status::kVideoStarted, .ballX = -5});
    // Header and set-up share one buffer: the fixed part first, then the 8 bytes of width and
    // height, which makes the stated length 212.
    Bytes setup(wire::kReplyFixedSize + wire::kVideoSetupSize);
    wire::writeReplyHeader(setup.data(),
                           {.length = static_cast<std::uint16_t>(setup.size()), .type = wire::kTypeVideoSetup});
    wire::writeVideoSetup(setup.data() + wire::kReplyFixedSize, {64, 48});
    // The header then overwrites the first 204 bytes, and the other 10000 stay 0x5A as payload.
    Bytes chunk(wire::kReplyMaxSize, 0x5A);
    wire::writeReplyHeader(chunk.data(), {.length = wire::kReplyMaxSize, .type = wire::kTypeVideoChunk});

    // The carried-over set-up has an earlier time than the packets before it, so the reader must
    // keep the file's order and not the order of time. The last packet's time and cycle do not fit
    // in 32 bits, which shows whether both halves of each are stored.
    const std::vector<recording::Packet> packets = {
        {1'700'000'000'000'000'001, Direction::toClient, 0, greeting},
        {1'700'000'000'000'000'002, Direction::toServer, 0, login},
        {1'699'999'999'000'000'000, Direction::toClient, 7, setup, recording::Origin::carriedOver},
        {1'700'000'000'000'100'000, Direction::toServer, 1, command},
        {1'700'000'000'000'200'000, Direction::toClient, 1, reply},
        {1'700'000'000'005'000'000, Direction::toServer, 2, Bytes(command.begin(), command.end())},
        {0xFFFF'FFFF'FFFF'FFFF, Direction::toClient, 0x1'0000'0002, chunk},
    };
    for (const recording::Packet& p : packets) {
        append(written.file, block.data(),
               recording::writePacketBlock(block.data(), p.timeNs, p.direction, p.cycle, p.bytes.data(), p.bytes.size(),
                                           p.origin));
        written.packets.push_back(p);
        // Taken right after the block is appended, so it is also the offset where the next block
        // starts.
        written.packetEnds.push_back(written.file.size());
    }
    // The statistics block gets no entry in packetEnds: it follows the last packet and yields none
    // itself.
    append(written.file, block.data(), recording::writeStatisticsBlock(block.data(), 1, packets.size(), dropped));
    return written;
}

// Everything the reader delivered up to its first outcome other than a packet. dropped stays empty
// unless the statistics block was reached.
struct ReadBack {
    std::vector<recording::Packet> packets;
    recording::Reader::Outcome last;
    std::string error;
    std::optional<std::uint64_t> dropped;
};

ReadBack readFile(const std::string& path) {
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened is reported as damaged with its own message, so the calling
    // test fails with the reason.
    if (!stream) return {{}, recording::Reader::Outcome::damaged, "cannot open " + path, {}};
    recording::Reader reader(stream);
    ReadBack read;
    // The same packet is filled again on each round, and push_back keeps a copy of it.
    recording::Packet packet;
    while ((read.last = reader.next(packet)) == recording::Reader::Outcome::packet) read.packets.push_back(packet);
    read.error = reader.error();
    read.dropped = reader.dropped();
    // Closed only after the last use of the reader, which works on this stream.
    std::fclose(stream);
    return read;
}

// A file of these bytes, removed when it goes. Not tmpfile(): msvcrt's names
// may be the same in two processes running at once, and one would read the
// other's file.
class TemporaryFile {
public:
    explicit TemporaryFile(const Bytes& bytes) : path_(testing_support::temporaryPath("recording-test")) {
        // Binary mode, since text mode on Windows would turn each byte 0x0A into two. If the file
        // cannot be created, readFile reports it later.
        if (std::FILE* stream = std::fopen(path_.c_str(), "wb")) {
            // data() of an empty vector may be null, so fwrite is skipped; the file still exists,
            // with 0 bytes.
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
            std::fclose(stream);
        }
    }
    ~TemporaryFile() { std::filesystem::remove(path_); }
    // A copy would remove the same path a second time, possibly while the other object still needs
    // the file.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The temporary lives until the end of the full expression, so the file exists while readFile runs
// and is gone when the caller gets the result.
ReadBack readBack(const Bytes& file) { return readFile(TemporaryFile(file).path()); }

// count is given separately because a cut or damaged file must yield only the first packets of
// written.
void expectSamePackets(const std::vector<recording::Packet>& read, const std::vector<recording::Packet>& written,
                       std::size_t count) {
    // ASSERT leaves just this function, which protects the loop from reading past the end of read;
    // the calling test goes on.
    ASSERT_EQ(read.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        EXPECT_EQ(read[i].timeNs, written[i].timeNs);
        EXPECT_EQ(read[i].direction, written[i].direction);
        EXPECT_EQ(read[i].cycle, written[i].cycle);
        EXPECT_EQ(read[i].origin, written[i].origin);
        EXPECT_EQ(read[i].bytes, written[i].bytes);
    }
}

TEST(RecordingTest, ReadsBackEveryPacketAndTheDropCount) {
    // The last value needs 48 bits, so a count stored in only 32 would be noticed.
    for (const std::uint64_t dropped : {0ull, 3ull, 0xFFFF'FFFF'FFFFull}) {
        SCOPED_TRACE(dropped);
        const Written written = sampleRecording(dropped);
        const ReadBack read = readBack(written.file);
        EXPECT_EQ(read.last, recording::Reader::Outcome::end) << read.error;
        expectSamePackets(read.packets, written.packets, written.packets.size());
        ASSERT_TRUE(read.dropped.has_value());
        EXPECT_EQ(*read.dropped, dropped);
    }
}

TEST(RecordingTest, FileCutAnywhereYieldsEveryCompletePacketBeforeTheCut) {
    const Written written = sampleRecording(0);
    // One file, cut shorter and shorter: a new file for each cut takes most
    // of the test's time where making and removing files is slow (Wine).
    const TemporaryFile file(written.file);
    // The decrement follows the comparison, so the body sees size - 1 first and 0 last, and the
    // unsigned counter is not used after it wraps.
    for (std::size_t cut = written.file.size(); cut-- > 0;) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        // Each cut is shorter than the one before, so resizing only takes bytes away and those
        // that remain are still as written.
        std::filesystem::resize_file(file.path(), cut);
        const ReadBack read = readFile(file.path());
        std::size_t complete = 0;
        while (complete < written.packetEnds.size() && written.packetEnds[complete] <= cut) ++complete;
        expectSamePackets(read.packets, written.packets, complete);
        // The file header consists of two blocks, and the first ends after 28 bytes. A cut there,
        // after the whole header or after a packet leaves only complete blocks and reads as a
        // normal end. Any other cut counts as damage, including the one to 0 bytes.
        constexpr std::size_t kSectionHeaderSize = 28;
        const bool atBlockEnd = cut == kSectionHeaderSize || cut == recording::kFileHeaderSize ||
                                (complete > 0 && cut == written.packetEnds[complete - 1]);
        EXPECT_EQ(read.last, atBlockEnd ? recording::Reader::Outcome::end : recording::Reader::Outcome::damaged);
        EXPECT_EQ(read.error.empty(), read.last != recording::Reader::Outcome::damaged);
        EXPECT_FALSE(read.dropped.has_value());  // the statistics come last
    }
}

TEST(RecordingTest, DamageStopsTheReadingWithAClearErrorAfterThePacketsBeforeIt) {
    const Written written = sampleRecording(0);
    // The damage is placed relative to this block, so one packet, the greeting, must still be read
    // before it.
    const std::size_t secondPacket = written.packetEnds[0];  // the login's block starts here
    struct Case {
        const char* name;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
        std::size_t packetsBefore;
        const char* error;
    };
    // Within a packet block the length is at offset 4, the captured length at 20, the direction at
    // 28 and the origin at 29, numbers low byte first. 0x51 is 81 and no multiple of 4; 0x50 is 80
    // and is one, so that case gets as far as the comparison with the length repeated at the
    // block's end.
    const Case cases[] = {
        {"not pcapng", 0, {'G', 'I', 'F', '8'}, 0, "not a pcapng file"},
        {"big-endian section", 8, {0x1A, 0x2B, 0x3C, 0x4D}, 0, "little-endian"},
        {"another link type", 28 + 8, {1, 0}, 0, "link type 1"},
        {"block length beyond reason", secondPacket + 4, {0, 0, 0, 0x40}, 1, "claims"},
        {"block length not a multiple of 4", secondPacket + 4, {0x51, 0, 0, 0}, 1, "claims"},
        {"lengths differ", secondPacket + 4, {0x50, 0, 0, 0}, 1, "differ"},
        {"unknown direction", secondPacket + 28, {7}, 1, "direction"},
        {"unknown origin", secondPacket + 29, {2}, 1, "origin"},
        {"captured longer than the block", secondPacket + 20, {0xFF, 0xFF, 0, 0}, 1, "longer than its block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = written.file;
        // Overwrites in place without moving anything, so the later blocks are still intact; their
        // packets must not be returned all the same.
        std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(c.at));
        const ReadBack read = readBack(file);
        EXPECT_EQ(read.last, recording::Reader::Outcome::damaged);
        // Only a telling part of the message is looked for, so its other words may change.
        EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
        expectSamePackets(read.packets, written.packets, c.packetsBefore);
    }
}

TEST(RecordingTest, AnEmptyFileIsDamaged) {
    // No bytes at all must not pass for a recording that ended between two blocks.
    const ReadBack read = readBack({});
    EXPECT_EQ(read.last, recording::Reader::Outcome::damaged);
    EXPECT_NE(read.error.find("empty"), std::string::npos);
}

}  // namespace
