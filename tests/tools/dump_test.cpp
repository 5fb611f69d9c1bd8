// botlink-dump on recordings made with the recording writer: one line per
// cycle with the values that were sent, CSV, and files damaged or cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "protocol/packets.h"
#include "protocol/recording_format.h"
#include "tests/support/crafted_recording.h"
#include "tools/dump/report_data.h"
#include "tests/support/usage_text.h"
#include "video/ffv1_encoder.h"

#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using recording::Direction;

constexpr std::uint64_t kStart = 1'765'000'000'000'000'000;  // 2025-12-06 05:46:40 UTC

// A recording of a session of `cycles` cycles: cycle n drives bot n % 8 with
// byte n, requests video in cycle 2, and its reply puts the ball at (n, -n).
struct Session {
    Bytes file;
    std::vector<std::size_t> cycleEnds;  // where each cycle's reply block ends
};

// The tests below rely on these values, so a change here changes what they expect. Cycle numbers
// start at 1, and cycle n is sent 5n ms after the handshake.
Session recordedSession(int cycles, const wire::Login& login = wire::makeLogin("Dumped", "4711")) {
    Session session;
    testing_support::CraftedRecording file;
    file.handshake(kStart, login);
    for (int n = 1; n <= cycles; ++n) {
        wire::Command command;
        // The bot number wraps after 7, so cycle 9 drives bot 1 again, with byte 9.
        command.driveBytes[n % 8] = static_cast<std::uint8_t>(n);
        command.requestCode = n == 2 ? wire::kRequestVideo : wire::kRequestNone;
        wire::ReplyHeader reply;
        reply.status = n == 2 ? wire::status::kVideoStarted : wire::status::kNone;
        reply.bots[1] = {100 * n, -7, 1.5f, {{255, 0, 0}, {0, 200, 0}, {1, 2, 3}}};
        reply.ballX = n;
        reply.ballY = -n;
        // The reply follows its command by 200,000 ns, which the report shows as a round trip of
        // 200 us.
        file.exchange(kStart + n * 5'000'000ull, n, command, reply, 200'000);
        // Taken right after the exchange, when the file ends with this cycle's reply. The damage
        // tests cut the file at distances from these ends.
        session.cycleEnds.push_back(file.bytes().size());
    }
    session.file = std::move(file.bytes());
    return session;
}

struct DumpRun {
    int status;
    std::vector<std::string> lines;
    std::string errors;
};

// Runs the real program through the shell on a temporary copy of the recording. Its errors go to a
// file of their own, so that the lines hold standard output alone. The process number in the names
// keeps test processes running side by side apart.
DumpRun runDump(const Bytes& file, const std::string& options = "") {
    const fs::path dir = fs::temp_directory_path();
    const fs::path input = dir / ("dump-test-" + std::to_string(getpid()) + ".pcapng");
    const fs::path errors = dir / ("dump-test-" + std::to_string(getpid()) + ".err");
    // The stream is a temporary, closed at the end of this statement, so the recording is complete
    // on disk before the program starts.
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    const std::string command =
        std::string(BOTLINK_DUMP) + " " + options + " " + input.string() + " 2>" + errors.string();
    DumpRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    char line[4096];
    // A line longer than 4095 characters would arrive in pieces and count as several lines.
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // The newline goes, so lines compare without it; a last line that ends without one is kept
        // whole.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        run.lines.push_back(text);
    }
    // Called only after the output was read to its end, as the program could otherwise be stopped
    // by a closed or full pipe. The status pclose returns is encoded, and WEXITSTATUS takes the
    // exit code out of it.
    run.status = WEXITSTATUS(pclose(pipe));
    std::stringstream stream;
    // An empty error file inserts nothing and leaves the text empty, which is what a run without
    // errors should give.
    stream << std::ifstream(errors).rdbuf();
    run.errors = stream.str();
    fs::remove(input);
    fs::remove(errors);
    return run;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DumpTest, OneLinePerCycleWithTheValuesSent) {
    const DumpRun run = runDump(recordedSession(10).file);
    ASSERT_EQ(run.status, 0) << run.errors;
    // The greeting and the login take a line each, followed by the ten cycles.
    ASSERT_EQ(run.lines.size(), 2u + 10);
    EXPECT_TRUE(contains(run.lines[0], "2025-12-06 05:46:40.000000 greeting version 2")) << run.lines[0];
    EXPECT_TRUE(contains(run.lines[1], "login team \"Dumped\" student \"4711\"")) << run.lines[1];
    // Each entry is a part of the line only: cycle 1 checks the full layout up to bot 1, cycle 2
    // the named request and answer, cycle 9 the wrap to bot 1, and cycle 10 the end of the line.
    const std::pair<int, const char*> expected[] = {
        {1,
         "2025-12-06 05:46:40.005000 cycle 1 drive 00 01 00 00 00 00 00 00 request none status none type 0 length 204 "
         "bot0 0,0,0.000 #000000 #000000 #000000 bot1 100,-7,1.500 #FF0000 #00C800 #010203 bot2"},
        {2, "cycle 2 drive 00 00 02 00 00 00 00 00 request start-video status video-started"},
        {9, "cycle 9 drive 00 09 00"},
        {10, "bot7 0,0,0.000 #000000 #000000 #000000 ball 10,-10"},
    };
    for (const auto& [cycle, part] : expected) {
        // Two handshake lines come first, so cycle 1 is at index 2 and cycle n at index 1 + n.
        const std::string& line = run.lines[1 + static_cast<std::size_t>(cycle)];
        EXPECT_TRUE(contains(line, part)) << line;
    }
}

// The team name and student number come from the recording: no byte of
// theirs may reach the terminal as a control, end its quotes or its line.
TEST(DumpTest, TextsFromTheRecordingAreEscapedAndQuoted) {
    // Control bytes and bytes that are not valid UTF-8 are shown as \xNN, quotes and backslashes
    // get a backslash, and valid UTF-8 passes through. The literals with "and" are split because a
    // hex escape takes every hex digit after it, and the "a" would become part of the byte.
    const struct {
        const char* name;
        std::string team;
        std::string student;
        const char* shown;  // the login line after its time
    } cases[] = {
        {"terminal title and clear screen", "\x1B]0;owned\x07\x1B[2J", "4711",
         "login team \"\\x1B]0;owned\\x07\\x1B[2J\" student \"4711\""},
        {"a forged line", "x\n2025-12-06 05:46:40 cycle 9", "\r1",
         "login team \"x\\x0A2025-12-06 05:46:40 cycle 9\" student \"\\x0D1\""},
        {"quotes", "a\" student \"0000", "\"\\", "login team \"a\\\" student \\\"0000\" student \"\\\"\\\\\""},
        {"UTF-8 and another code page",
         "\xC3\x91"
         "and\xC3\xBA",
         "M\xFCller",
         "login team \"\xC3\x91"
         "and\xC3\xBA\" student \"M\\xFCller\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DumpRun run = runDump(recordedSession(2, wire::makeLogin(c.team, c.student)).file);
        ASSERT_EQ(run.status, 0) << run.errors;
        ASSERT_EQ(run.lines.size(), 2u + 2) << "a line was forged";
        // The whole line is compared, not a part of it, so nothing can follow the closing quote.
        // The login comes one microsecond after the greeting.
        EXPECT_EQ(run.lines[1], "2025-12-06 05:46:40.000001 " + std::string(c.shown));
        // The newlines that end the lines were already removed by runDump, so a control byte found
        // here came from a text.
        for (const std::string& line : run.lines)
            for (const char byte : line) EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) << line;
    }
}

TEST(DumpTest, CsvHasAHeaderAndOneRowPerCycleWithNamesAndSensorColours) {
    const DumpRun run = runDump(recordedSession(3).file, "--csv");
    ASSERT_EQ(run.status, 0) << run.errors;
    ASSERT_EQ(run.lines.size(), 1u + 3);
    EXPECT_TRUE(contains(run.lines[0], "time_ns,cycle,drive0,")) << run.lines[0];
    EXPECT_TRUE(contains(run.lines[0], ",request,request_name,status,status_name,type,length,bot0_x,")) << run.lines[0];
    EXPECT_TRUE(contains(run.lines[0], ",bot7_angle,bot7_sensor0,bot7_sensor1,bot7_sensor2,ball_x,ball_y"))
        << run.lines[0];
    // Bots 2 to 7 are left at their defaults in the recorded replies, so they have position 0,
    // angle 0 and three black sensors.
    std::string idleBots;
    for (int bot = 2; bot < 8; ++bot) idleBots += ",0,0,0,#000000,#000000,#000000";
    // Row 2 is cycle 2, 10 ms after the start: bot 2 driven with 2, the request and the status
    // each as number and name, then type 0 and length 204. The time stays in whole nanoseconds.
    EXPECT_EQ(run.lines[2], std::to_string(kStart + 10'000'000) +
                                ",2,0,0,2,0,0,0,0,0,17,start-video,6,video-started,0,204,0,0,0,#000000,#000000,#000000,"
                                "200,-7,1.5,#FF0000,#00C800,#010203" +
                                idleBots + ",2,-2");
    EXPECT_TRUE(contains(run.lines[1], ",0,none,0,none,0,204,")) << run.lines[1];
    // There are 66 columns: 2 for time and cycle, 8 drive bytes, 6 from request to length, 8 bots
    // with 6 each, and 2 for the ball. That makes 65 commas, in the header as in the rows.
    for (const std::string& row : run.lines) EXPECT_EQ(std::count(row.begin(), row.end(), ','), 65) << row;
}

// A recording started mid-stream opens with the video set-up from before
// it: a line of its own in the text, no row in the CSV.
TEST(DumpTest, CarriedOverSetUpIsALineOfItsOwnAndNoCsvRow) {
    Session session = recordedSession(2);
    // A set-up reply is the fixed part followed by the picture size, and its header has to state
    // the length of both together.
    Bytes setup(wire::kReplyFixedSize + wire::kVideoSetupSize);
    wire::writeReplyHeader(setup.data(),
                           {.length = static_cast<std::uint16_t>(setup.size()), .type = wire::kTypeVideoSetup});
    wire::writeVideoSetup(setup.data() + wire::kReplyFixedSize, {64, 48});
    // Large enough for any packet block; writePacketBlock returns how many of these bytes it used,
    // and only those go into the file.
    Bytes block(recording::kLargestPacketBlock);
    const std::size_t size = recording::writePacketBlock(block.data(), kStart, Direction::toClient, 7, setup.data(),
                                                         setup.size(), recording::Origin::carriedOver);
    // Placed straight after the file header, ahead of the handshake, because it belongs to the
    // time before the recording. It bears cycle 7 of that earlier time, though the session's own
    // cycles start at 1 after it.
    session.file.insert(session.file.begin() + recording::kFileHeaderSize, block.begin(),
                        block.begin() + static_cast<std::ptrdiff_t>(size));
    const DumpRun text = runDump(session.file);
    ASSERT_EQ(text.status, 0) << text.errors;
    // The carried-over line, the greeting and the login, then the two cycles.
    ASSERT_EQ(text.lines.size(), 3u + 2);
    EXPECT_EQ(text.lines[0],
              "2025-12-06 05:46:40.000000 carried over from cycle 7 before the recording: video set-up 64x48");
    const DumpRun csv = runDump(session.file, "--csv");
    ASSERT_EQ(csv.status, 0) << csv.errors;
    // The header and the two cycles; a row for the set-up would make it four.
    EXPECT_EQ(csv.lines.size(), 1u + 2);
    // An export prints no cycles, and no carried-over line either.
    const fs::path page = fs::temp_directory_path() / ("dump-test-" + std::to_string(getpid()) + "-carried.html");
    const DumpRun report = runDump(session.file, "--report " + page.string());
    fs::remove(page);
    ASSERT_EQ(report.status, 0) << report.errors;
    // The message after << is evaluated only if the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(report.lines.empty()) << report.lines.front();
}

TEST(DumpTest, DamagedFilePrintsEverythingBeforeTheDamageThenAClearError) {
    const Session session = recordedSession(6);
    struct Case {
        const char* name;
        Bytes file;
        std::size_t cyclesPrinted;
        const char* error;
    };
    // Works on a copy, as the other cases need the undamaged file.
    Bytes badReply = session.file;
    // The third cycle's reply claims a length its packet does not have.
    badReply[session.cycleEnds[2] - 16 - 204 - 12 + 12] = 0x11;
    // The cuts are measured from the ends of cycles: 30 bytes before the end of cycle 4 falls
    // inside its reply, so three cycles are whole, and 5 bytes after the end of cycle 2 leaves a
    // block too short for its own header.
    const Case cases[] = {
        {"cut inside the fourth reply",
         Bytes(session.file.begin(), session.file.begin() + static_cast<std::ptrdiff_t>(session.cycleEnds[3] - 30)), 3,
         "truncated"},
        {"cut inside a block header",
         Bytes(session.file.begin(), session.file.begin() + static_cast<std::ptrdiff_t>(session.cycleEnds[1] + 5)), 2,
         "header"},
        {"reply length differs from its packet", badReply, 2, "cycle 3: a reply of 204 bytes"},
        {"not a recording", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, 0, "not a pcapng file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DumpRun run = runDump(c.file);
        // Damage found while reading gives status 1, which sets it apart from the 2 of a usage
        // error.
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.errors, c.error)) << run.errors;
        std::size_t cycleLines = 0;
        // Only a full cycle line has both words: the drive part starts it and the ball ends it. A
        // cycle printed halfway would therefore not be counted.
        for (const std::string& line : run.lines) cycleLines += contains(line, " cycle ") && contains(line, " ball ");
        EXPECT_EQ(cycleLines, c.cyclesPrinted);
    }
}

TEST(DumpTest, MissingFileOrNoArgumentIsAUsageError) {
    // std::system returns an encoded status as pclose does, so the exit code is taken out before
    // it is compared.
    EXPECT_EQ(WEXITSTATUS(std::system((std::string(BOTLINK_DUMP) + " /nonexistent.pcapng 2>/dev/null").c_str())), 2);
    EXPECT_EQ(WEXITSTATUS(std::system((std::string(BOTLINK_DUMP) + " 2>/dev/null").c_str())), 2);
}

struct Output {
    int status;
    std::string text;
};

// A shell command's status and its output and errors together.
Output runCommand(const std::string& command) {
    // The redirection is added at the end of the command and so applies to its last part only, as
    // in "cd ... && bash ...", where that part is the one that runs the program.
    Output output;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    // Read in blocks rather than lines, so the text keeps its newlines and a line may have any
    // length.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.text.append(buffer, n);
    output.status = WEXITSTATUS(pclose(pipe));
    return output;
}

// The arguments are split by the shell like a typed command line, so one string can hold several
// options, or none when it is empty.
Output runDumpCommandLine(const std::string& arguments) {
    return runCommand(std::string(BOTLINK_DUMP) + " " + arguments);
}

TEST(DumpTest, HelpExitsZeroDescribingEveryOption) {
    // A request for help wins over the rest of the command line: "--bogus -h" exits with 0,
    // although "--bogus" alone is an error in the next test.
    for (const char* arguments : {"--help", "-h", "--csv --help", "--bogus -h"}) {
        SCOPED_TRACE(arguments);
        const Output output = runDumpCommandLine(arguments);
        EXPECT_EQ(output.status, 0) << output.text;
        usage_text::expectHelpDescribesEveryOption(output.text, "botlink-dump");
    }
}

TEST(DumpTest, UsageErrorSaysWhatIsWrongAndWhereHelpIs) {
    // In order: no recording, an unknown option, an option without its value, two recordings, a
    // scenario without a report, and two exports at once.
    for (const char* arguments : {"", "--bogus rec.pcapng", "--video", "one.pcapng two.pcapng",
                                  "--scenario s.json rec.pcapng", "--report r.html --video v.mkv rec.pcapng"}) {
        SCOPED_TRACE(arguments);
        const Output output = runDumpCommandLine(arguments);
        EXPECT_EQ(output.status, 2) << output.text;
        usage_text::expectUsageError(output.text, "botlink-dump");
    }
}

// A video session: a set-up, then the frames from `first` on of a stream of
// noise pictures (a key frame every 10), each frame in its chunks.
struct VideoSession {
    Bytes file;
    // Also holds the frames before the first one recorded, so the index is the frame's number in
    // the encoder's stream, not its place in the recording.
    std::vector<std::vector<std::uint8_t>> frames;    // every frame encoded
    std::vector<std::vector<std::uint8_t>> pictures;  // and its bgr0 picture
};

// Encoding starts at frame 0 even if recording starts later. That gives a recording that joins a
// running stream between two key frames, whose first frames depend on pictures it does not hold.
VideoSession videoSession(int first, int count) {
    constexpr int kWidth = 160, kHeight = 120;
    VideoSession session;
    Bytes block(recording::kLargestPacketBlock);
    // Shared by the two lambdas below: exchange moves it on once, then add uses it for both
    // packets, so a command and its reply have the same number.
    std::uint64_t cycle = 0;
    // A command is stamped at the start of its 5 ms cycle, and its reply 1000 ns later.
    const auto add = [&](Direction direction, const Bytes& packet) {
        const std::uint64_t time = kStart + cycle * 5'000'000 + (direction == Direction::toClient ? 1000 : 0);
        const std::size_t size =
            recording::writePacketBlock(block.data(), time, direction, cycle, packet.data(), packet.size());
        session.file.insert(session.file.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
    };
    // Each payload gets a cycle of its own, with an empty command before it. The length is filled
    // in here from the payload's size, so callers give only the type.
    const auto exchange = [&](const wire::ReplyHeader& header, const std::uint8_t* payload, std::size_t size) {
        ++cycle;
        Bytes command(wire::kCommandSize);
        wire::writeCommand(command.data(), {});
        add(Direction::toServer, command);
        Bytes reply(wire::kReplyFixedSize + size);
        wire::ReplyHeader sized = header;
        sized.length = static_cast<std::uint16_t>(reply.size());
        wire::writeReplyHeader(reply.data(), sized);
        if (size > 0) std::memcpy(reply.data() + wire::kReplyFixedSize, payload, size);
        add(Direction::toClient, reply);
    };
    // The block buffer serves for the file header first: the file is resized to the size returned,
    // then the bytes are copied over. The packets are appended behind it.
    session.file.resize(recording::writeFileHeader(block.data()));
    std::copy_n(block.begin(), session.file.size(), session.file.begin());

    std::uint8_t setup[wire::kVideoSetupSize];
    wire::writeVideoSetup(setup, {kWidth, kHeight});
    // The set-up takes cycle 1, so the first chunk of video is sent in cycle 2.
    exchange({.type = wire::kTypeVideoSetup}, setup, sizeof setup);
    Ffv1Encoder encoder(kWidth, kHeight);
    std::vector<std::uint8_t> picture(kWidth * kHeight * 4);
    // A fixed start value gives the same pictures in each run. Noise hardly compresses, so a frame
    // stays large and has to be split over many chunks.
    std::uint32_t noise = 12345;
    std::vector<std::uint8_t> chunk(wire::kMaxPayload);
    for (int n = 0; n < first + count; ++n) {
        // The multiplication wraps around at 32 bits, which is well defined for unsigned numbers,
        // and the top byte is taken because the low bits of such a generator repeat quickly.
        for (std::uint8_t& byte : picture)
            byte = static_cast<std::uint8_t>((noise = noise * 1664525 + 1013904223) >> 24);
        session.frames.push_back(encoder.encode(picture.data(), kWidth * 4));
        session.pictures.push_back(picture);
        // Earlier frames are encoded and remembered but not recorded. Skipping their encoding as
        // well would make the first recorded frame a key frame, and the case of joining midway
        // would be lost.
        if (n < first) continue;
        wire::FrameChunker chunker;
        // The chunker reads the frame where it is stored, so the list must not grow before its
        // last chunk is out; the next frame is added only after the loop.
        chunker.start(session.frames.back().data(), session.frames.back().size());
        while (chunker.inFrame()) {
            const std::size_t size = chunker.next(chunk.data());
            exchange({.type = wire::kTypeVideoChunk}, chunk.data(), size);
        }
    }
    return session;
}

struct Matroska {
    bool opened = false;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    AVRational averageRate{0, 1}, baseRate{0, 1};  // what players and ffprobe take as the frame rate
    // Copied as they are stored, without decoding, so that they can be compared byte by byte with
    // what the encoder produced.
    std::vector<Bytes> packets;
    std::vector<bool> keys;
};

Matroska readMatroska(const std::string& path) {
    Matroska file;
    AVFormatContext* input = nullptr;
    // A failed open has already freed its context, so there is nothing to close. The caller sees
    // it by opened being false.
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return file;
    // More than one stream counts as not opened, since everything below reads stream 0.
    file.opened = avformat_find_stream_info(input, nullptr) >= 0 && input->nb_streams == 1;
    if (file.opened) {
        file.codec = input->streams[0]->codecpar->codec_id;
        file.width = input->streams[0]->codecpar->width;
        file.height = input->streams[0]->codecpar->height;
        file.averageRate = input->streams[0]->avg_frame_rate;
        file.baseRate = input->streams[0]->r_frame_rate;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(input, packet) >= 0) {
            file.packets.emplace_back(packet->data, packet->data + packet->size);
            file.keys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
            // The packet is reused for the next read, so its data has to be released in each
            // round, after the copy was made.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    return file;
}

TEST(DumpVideoTest, WritesEveryFrameCopiedFromTheFirstKeyFrameOn) {
    struct Case {
        const char* name;
        int first;  // the first frame recorded
        int count;
        int firstKept;  // the first frame in the file: the first key frame recorded
    };
    // Key frames are 0 and 10. The second recording holds frames 3 to 14, and as 3 to 9 cannot be
    // decoded without frame 0, its video starts at frame 10.
    const Case cases[] = {
        {"from a key frame", 0, 14, 0},
        {"joined mid-group", 3, 12, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoSession session = videoSession(c.first, c.count);
        const std::string out =
            (fs::temp_directory_path() / ("dump-video-" + std::to_string(getpid()) + ".mkv")).string();
        const DumpRun run = runDump(session.file, "--video " + out);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_TRUE(run.lines.empty()) << "a video export prints no cycles, but: " << run.lines.front();
        const Matroska file = readMatroska(out);
        fs::remove(out);
        ASSERT_TRUE(file.opened);
        EXPECT_EQ(file.codec, AV_CODEC_ID_FFV1);
        EXPECT_EQ(file.width, 160);
        EXPECT_EQ(file.height, 120);
        // Each frame comes in its chunks, one per 5 ms cycle: the stream's rate.
        const int cycles =
            static_cast<int>(session.frames[static_cast<std::size_t>(c.firstKept)].size() / wire::kMaxPayload) + 1;
        // A frame of 40 chunks, say, takes 40 cycles of 5 ms, so one comes every 200 ms: 1000/200,
        // or 5 frames a second. The count of chunks is taken from the first frame kept.
        const AVRational rate{1000, 5 * cycles};
        // Compared as fractions by value, so 5/1 equals 1000/200 and the file may store the rate
        // in lowest terms.
        EXPECT_EQ(av_cmp_q(file.averageRate, rate), 0) << file.averageRate.num << "/" << file.averageRate.den;
        EXPECT_EQ(av_cmp_q(file.baseRate, rate), 0) << file.baseRate.num << "/" << file.baseRate.den;
        // 0 + 14 - 0 = 14 frames in the first case and 3 + 12 - 10 = 5 in the second.
        const std::size_t kept = static_cast<std::size_t>(c.first + c.count - c.firstKept);
        ASSERT_EQ(file.packets.size(), kept);
        for (std::size_t i = 0; i < kept; ++i) {
            SCOPED_TRACE("frame " + std::to_string(c.firstKept + i));
            // The same bytes as the encoder gave: the export puts the chunks together again and
            // does not encode anew.
            EXPECT_EQ(file.packets[i], session.frames[static_cast<std::size_t>(c.firstKept) + i]);
            // Key flags follow the numbering of the stream, so packet 0 is a key frame in both
            // cases, as frame 0 or as frame 10.
            EXPECT_EQ(file.keys[i], (c.firstKept + i) % 10 == 0);
        }
        EXPECT_TRUE(contains(run.errors, std::to_string(kept) + " video frames written to " + out)) << run.errors;
    }
}

// The RGB pixels of a PNG file, decoded by libavcodec; empty if it cannot be.
Bytes readPng(const std::string& path, int& width, int& height) {
    // Width and height are written only on success; the callers set them to 0 first, so a failure
    // shows up as a wrong size.
    Bytes rgb;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return rgb;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Each step runs only if the one before it succeeded. A picture that decodes to another format
    // than RGB24 counts as unreadable, since the copy below takes three bytes per pixel.
    if (avcodec_open2(decoder, codec, nullptr) == 0 && av_read_frame(input, packet) == 0 &&
        avcodec_send_packet(decoder, packet) == 0 && avcodec_receive_frame(decoder, frame) == 0 &&
        frame->format == AV_PIX_FMT_RGB24) {
        width = frame->width;
        height = frame->height;
        // Copied row by row, because a decoded row may be padded: linesize is the distance between
        // rows and can be more than 3 * width.
        for (int y = 0; y < height; ++y)
            rgb.insert(rgb.end(), frame->data[0] + y * frame->linesize[0],
                       frame->data[0] + y * frame->linesize[0] + 3 * width);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return rgb;
}

TEST(DumpVideoTest, FramesAsPngShowThePicturesThatWereEncoded) {
    const VideoSession session = videoSession(3, 12);  // frames 10 to 14 can be decoded
    const fs::path dir = fs::temp_directory_path() / ("dump-frames-" + std::to_string(getpid()));
    // The test does not create the folder; the export has to do that itself.
    const DumpRun run = runDump(session.file, "--frames " + dir.string());
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(run.lines.empty()) << "a frame export prints no cycles, but: " << run.lines.front();
    EXPECT_TRUE(contains(run.errors, "5 video frames written as PNG files in " + dir.string())) << run.errors;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 5u);
    // The first and the last file, so that both the start at a key frame and the frames built upon
    // it are checked.
    for (const std::size_t written : {std::size_t{0}, std::size_t{4}}) {
        SCOPED_TRACE("file " + std::to_string(written));
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06zu.png", written);
        int width = 0, height = 0;
        const Bytes rgb = readPng((dir / name).string(), width, height);
        ASSERT_EQ(width, 160);
        ASSERT_EQ(height, 120);
        // Files are numbered from 0 at the first frame that can be decoded, so file 0 shows frame
        // 10 and file 4 shows frame 14.
        const Bytes& bgr0 = session.pictures[10 + written];
        Bytes expected;
        // A stored pixel is blue, green, red and an unused byte, while the PNG has red, green,
        // blue: bytes 2, 1, 0 are taken and the fourth is dropped.
        for (std::size_t pixel = 0; pixel < bgr0.size() / 4; ++pixel)
            expected.insert(expected.end(), {bgr0[4 * pixel + 2], bgr0[4 * pixel + 1], bgr0[4 * pixel]});
        // FFV1 is lossless, so the pixels must match exactly, with no tolerance.
        EXPECT_TRUE(rgb == expected) << "the PNG differs from the picture encoded";
    }
    fs::remove_all(dir);
}

TEST(DumpVideoTest, ARecordingWithoutVideoSaysSo) {
    const DumpRun run = runDump(recordedSession(2).file, "--video /tmp/never-written.mkv");
    // Without video there is nothing to export, so the run fails. A report of the same kind of
    // recording succeeds, as it has the cycles to show.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.errors, "holds no video")) << run.errors;
}

// A folder of its own for a test's files, removed at the end.
struct Folder {
    // The same path for every Folder of one process, so one must be gone before the next is made.
    // The tests therefore create it inside their loops.
    fs::path path = fs::temp_directory_path() / ("dump-test-" + std::to_string(getpid()) + "-folder");
    Folder() {
        // Clears what an interrupted process with the same number may have left, so a test starts
        // with an empty folder.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    void write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(path / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that does not exist reads as empty, so a comparison with expected content fails for a
    // missing file too.
    Bytes read(const std::string& name) const {
        std::ifstream file(path / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), {});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(path)) found.push_back(entry.path().filename().string());
        // A directory is listed in no particular order; sorting lets two listings be compared
        // directly.
        std::sort(found.begin(), found.end());
        return found;
    }
    // botlink-dump run in this folder by bash, after `limits`.
    Output dump(const std::string& limits, const std::string& arguments) const {
        // The limits are set in the bash that then becomes botlink-dump by exec, so they hold for
        // the program and its exit status is the one returned. All of it stands within single
        // quotes, so neither limits nor arguments may contain one.
        return runCommand("cd '" + path.string() + "' && bash -c '" + limits + " exec " + BOTLINK_DUMP + " " +
                          arguments + "'");
    }
};

// Writing over the recording would destroy it, by whatever name the output
// reaches it.
TEST(DumpOutputTest, AnOutputThatIsTheRecordingIsRefused) {
    const Bytes recording = videoSession(0, 3).file;
    // The first two reach the recording by its own name, the last two by another: comparing the
    // paths as text would catch only the first. The links end in .html and .mkv, so the name gives
    // no hint either.
    const struct {
        const char* name;
        const char* output;
        std::function<void(const fs::path&)> make;  // the output's name for the recording
    } cases[] = {
        {"the same name", "rec.pcapng", [](const fs::path&) {}},
        {"another way to the same name", "./rec.pcapng", [](const fs::path&) {}},
        {"a hard link", "linked.html",
         [](const fs::path& dir) { fs::create_hard_link(dir / "rec.pcapng", dir / "linked.html"); }},
        {"a symbolic link", "link.mkv",
         [](const fs::path& dir) { fs::create_symlink("rec.pcapng", dir / "link.mkv"); }},
    };
    for (const auto& c : cases) {
        for (const char* option : {"--report", "--video"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + option);
            const Folder folder;
            folder.write("rec.pcapng", recording);
            c.make(folder.path);
            // Listed after the link was made, so the link belongs to what must still be there
            // afterwards, and any additional file shows up.
            const std::vector<std::string> before = folder.names();
            const Output output = folder.dump("", std::string(option) + " " + c.output + " rec.pcapng");
            // Refused like a wrong command line, with status 2, and not as a failure while
            // writing.
            EXPECT_EQ(output.status, 2) << output.text;
            EXPECT_TRUE(contains(output.text, "is the recording rec.pcapng itself")) << output.text;
            EXPECT_TRUE(folder.read("rec.pcapng") == recording) << "the recording was changed";
            EXPECT_EQ(folder.names(), before);
        }
    }
}

// A run that fails while writing (here: the files it may write are smaller
// than its output) leaves an output that was there as it was, and no file
// of its own behind.
TEST(DumpOutputTest, ARunThatFailsWritingLeavesTheOldOutputAndNothingElse) {
    const Bytes recording = videoSession(0, 20).file;  // frames of noise, each larger than the limit
    const Bytes old = {'o', 'l', 'd'};
    // For --frames the output is the current folder, so the old file has the name that the export
    // gives its first picture.
    const struct {
        const char* arguments;
        const char* output;  // which was there before
    } cases[] = {
        {"--report out.html", "out.html"},
        {"--video out.mkv", "out.mkv"},
        {"--frames .", "frame-000000.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Folder folder;
        folder.write("rec.pcapng", recording);
        // Written by the test itself, so the size limit, which is set only in the shell below,
        // does not apply to it.
        folder.write(c.output, old);
        const std::vector<std::string> before = folder.names();
        // In bash, ulimit -f counts units of 1024 bytes, so a file may grow to 16 KiB. Passing
        // that limit normally kills a process by the signal XFSZ; ignored here, which exec
        // preserves, it makes the write fail with an error that the program has to handle.
        const Output output = folder.dump("trap \"\" XFSZ; ulimit -f 16;", std::string(c.arguments) + " rec.pcapng");
        EXPECT_EQ(output.status, 1) << output.text;
        EXPECT_TRUE(contains(output.text, "cannot write") || contains(output.text, "File too large")) << output.text;
        EXPECT_TRUE(folder.read(c.output) == old) << "the old output was changed";
        // A partly written or temporary file left in the folder would show up as one more name.
        EXPECT_EQ(folder.names(), before);
    }
}

// The report of a recording, and the run as its page holds it.
struct ReportPage {
    DumpRun run;
    nlohmann::json data;
};

ReportPage runReport(const Bytes& file, const std::string& options = "") {
    const fs::path page = fs::temp_directory_path() / ("dump-test-" + std::to_string(getpid()) + ".html");
    // A page left from before would otherwise be read as the result of a run that wrote none.
    fs::remove(page);
    // The data starts as null and stays so if no page was written or it holds no run. Tests tell
    // by this whether there was a report.
    ReportPage report{runDump(file, "--report " + page.string() + " " + options), nullptr};
    std::stringstream text;
    text << std::ifstream(page).rdbuf();
    const std::string html = text.str();
    const std::string open = "<script type=\"application/json\" id=\"run\">";
    const std::size_t from = html.find(open);
    if (from != std::string::npos) {
        const std::size_t start = from + open.size();
        // The first closing tag after the opening one ends the data, since the texts in it are
        // escaped and cannot contain one.
        report.data = nlohmann::json::parse(html.substr(start, html.find("</script>", start) - start));
    }
    fs::remove(page);
    return report;
}

TEST(DumpReportTest, HoldsEveryCycleTheDrivenBotsAndTheRequestsWithTheirAnswers) {
    const ReportPage report = runReport(recordedSession(4).file);
    ASSERT_EQ(report.run.status, 0) << report.run.errors;
    ASSERT_TRUE(report.data.is_object()) << "no run in the page";
    EXPECT_TRUE(contains(report.run.errors, "the recording holds no video")) << report.run.errors;
    EXPECT_TRUE(report.data["video"].is_null());
    EXPECT_EQ(report.data["team"], "Dumped");
    EXPECT_EQ(report.data["damage"], "");
    EXPECT_EQ(report.data["rows"]["cycle"], nlohmann::json({1, 2, 3, 4}));
    EXPECT_EQ(report.data["rows"]["rtt"], nlohmann::json({200, 200, 200, 200}));  // us from command to reply
    EXPECT_EQ(report.data["rows"]["ballX"], nlohmann::json({1, 2, 3, 4}));
    // Cycle n drives bot n with byte n: bots 1 to 4 were driven, and only in their own cycle.
    ASSERT_EQ(report.data["bots"].size(), 4u);
    // The bots are listed by rising number and only those driven, so bot 1 comes first, not at
    // index 1.
    const nlohmann::json& bot1 = report.data["bots"][0];
    EXPECT_EQ(bot1["bot"], 1);
    EXPECT_EQ(bot1["drive"], nlohmann::json({1, 0, 0, 0}));
    EXPECT_EQ(bot1["x"], nlohmann::json({100, 200, 300, 400}));
    // The angle of 1.5 is held in thousandths, as a whole number.
    EXPECT_EQ(bot1["heading"], nlohmann::json({1500, 1500, 1500, 1500}));
    // A colour is one number, red in the highest byte: 255, 0, 0 becomes 0xFF0000. The first index
    // picks the sensor.
    EXPECT_EQ(bot1["sensors"][0][0], 0xFF0000);
    EXPECT_EQ(bot1["sensors"][2][0], 0x010203);
    // The others stood still at 0, 0: one move each, at the first row.
    EXPECT_EQ(report.data["others"],
              nlohmann::json::parse(R"([{"bot": 0, "moves": [[0, 0, 0, 0]]}, {"bot": 5, "moves": [[0, 0, 0, 0]]},
                                                              {"bot": 6, "moves": [[0, 0, 0, 0]]}, {"bot": 7, "moves": [[0, 0, 0, 0]]}])"));
    // Row 1 is the second row, cycle 2. Its command was sent 10 ms after the start and the answer
    // came 0.2 ms later, so t is the time of the answer in milliseconds.
    EXPECT_EQ(report.data["events"],
              nlohmann::json::parse(
                  R"([{"row": 1, "cycle": 2, "t": 10.2, "request": "start-video", "answer": "video-started",
                                         "granted": true}])"));
    // Nothing was thinned.
    EXPECT_EQ(report.data["thinned"],
              nlohmann::json::parse(R"({"cycles": {"shown": 4, "of": 4}, "events": {"shown": 1, "of": 1},
                                                              "moves": {"shown": 4, "of": 4}})"));
}

// A run where every bot is sent `idle` but bot 3, which is driven in its
// second cycle.
Bytes idleRun(const wire::Login& login, std::uint8_t idle) {
    testing_support::CraftedRecording file;
    file.handshake(kStart, login);
    for (std::uint64_t n = 1; n <= 4; ++n) {
        wire::Command command;
        // Every bot is sent the idle byte in all four cycles; the line below then replaces it for
        // bot 3 in cycle 2 alone, so a single cycle must be enough to count as driven.
        command.driveBytes.fill(idle);
        if (n == 2) command.driveBytes[3] = 0x1A;
        file.exchange(kStart + n * 5'000'000, n, command, wire::ReplyHeader{}, 200'000);
    }
    return file.bytes();
}

// Idle is 0 for a team and the referee's own byte for a referee: the report
// draws as driven the bots that were sent anything else.
TEST(DumpReportTest, DrawsAsDrivenOnlyTheBotsTheRecordingDrove) {
    const std::vector<int> onlyBot3 = {3};
    const std::vector<int> everyBot = {0, 1, 2, 3, 4, 5, 6, 7};
    // The first and the third case send the same bytes and differ only in the login. It is thus
    // the login, not the byte, that decides what counts as idle.
    const struct {
        const char* name;
        wire::Login login;
        std::uint8_t idle;
        std::vector<int> driven;
    } cases[] = {
        {"a referee, idle", wire::makeLogin("", "Referee"), wire::kRefereeIdle, onlyBot3},
        {"a team, idle", wire::makeLogin("Team", "1"), 0, onlyBot3},
        {"a team, every bot sent the referee's idle byte", wire::makeLogin("Team", "1"), wire::kRefereeIdle, everyBot},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReportPage report = runReport(idleRun(c.login, c.idle));
        ASSERT_EQ(report.run.status, 0) << report.run.errors;
        std::vector<int> driven;
        for (const nlohmann::json& bot : report.data["bots"]) driven.push_back(bot["bot"]);
        EXPECT_EQ(driven, c.driven);
        // Each of the eight bots is in exactly one of the two lists.
        EXPECT_EQ(report.data["others"].size(), 8 - c.driven.size());
        EXPECT_EQ(report.data["referee"], wire::isRefereeLogin(c.login));
    }
}

// More requests than the page holds: it holds an evenly spaced selection
// and says how many it left out.
TEST(DumpReportTest, SaysHowManyRequestsAndAnswersItLeftOut) {
    // Taken from the limit itself, so the recording exceeds it even if the limit is changed.
    const std::size_t cycles = ReportRun::kMaxEvents + 100;
    testing_support::CraftedRecording file;
    file.handshake(kStart, wire::makeLogin("Asking", "1"));
    for (std::uint64_t n = 1; n <= cycles; ++n) {
        wire::Command command;
        command.driveBytes[0] = 0x1A;
        // The same request with the same refusal in each cycle. Each one counts as an event, so
        // the total equals the number of cycles.
        command.requestCode = wire::kRequestBotBase + 1;
        wire::ReplyHeader reply;
        reply.status = wire::status::kBotHeldByOther;
        file.exchange(kStart + n * 5'000'000, n, command, reply, 200'000);
    }
    const ReportPage report = runReport(file.bytes());
    ASSERT_EQ(report.run.status, 0) << report.run.errors;
    const nlohmann::json& events = report.data["events"];
    EXPECT_EQ(report.data["thinned"]["events"], nlohmann::json({{"shown", events.size()}, {"of", cycles}}));
    EXPECT_LE(events.size(), ReportRun::kMaxEvents);
    EXPECT_GE(events.size(), ReportRun::kMaxEvents / 2);
    EXPECT_EQ(events.front()["cycle"], 1);
    // The cycles divided by the events shown give about the distance between two of them. The last
    // one shown may lie at most about two such distances before the end.
    EXPECT_GT(events.back()["cycle"].get<std::size_t>() + 2 * (cycles / events.size()), cycles)
        << "the selection stops short of the end";
}

TEST(DumpReportTest, ADamagedRecordingGivesAReportUpToTheDamageThatSaysSo) {
    const Session session = recordedSession(6);
    // The same cuts as in the text output's test, so the report must stop after the same 3 and 2
    // whole cycles.
    const struct {
        const char* name;
        std::size_t end;
        std::size_t cycles;
        const char* error;
    } cases[] = {{"cut inside the fourth reply", session.cycleEnds[3] - 30, 3, "truncated"},
                 {"cut inside a block header", session.cycleEnds[1] + 5, 2, "header"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReportPage report =
            runReport(Bytes(session.file.begin(), session.file.begin() + static_cast<std::ptrdiff_t>(c.end)));
        // The status still reports the damage although a page was written, so a script can tell a
        // partial report from a full one.
        EXPECT_EQ(report.run.status, 1);
        EXPECT_TRUE(contains(report.run.errors, c.error)) << report.run.errors;
        ASSERT_TRUE(report.data.is_object()) << "no report written";
        EXPECT_TRUE(contains(report.data["damage"], c.error)) << report.data["damage"];
        EXPECT_EQ(report.data["cycles"], c.cycles);
    }
}

TEST(DumpReportTest, HoldsTheVideoFramesAsPngPictures) {
    const VideoSession session = videoSession(0, 12);
    const ReportPage report = runReport(session.file);
    ASSERT_EQ(report.run.status, 0) << report.run.errors;
    ASSERT_TRUE(report.data["video"].is_object()) << report.run.errors;
    EXPECT_EQ(report.data["video"]["decoded"], 12);
    EXPECT_EQ(report.data["video"]["width"], 160);
    // Twelve frames are few enough to be shown without thinning, so the number shown equals the
    // number decoded.
    ASSERT_EQ(report.data["video"]["frames"].size(), 12u);
    // The text after "base64," is how the eight bytes of the PNG signature begin in base64.
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // beginning of the string.
    for (const nlohmann::json& frame : report.data["video"]["frames"])
        EXPECT_EQ(frame["png"].get<std::string>().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
}

TEST(DumpReportTest, AScenarioThatCannotBeReadIsAUsageError) {
    // The recording itself is good, so the status can come only from the scenario.
    const ReportPage report = runReport(recordedSession(2).file, "--scenario /nonexistent.json");
    EXPECT_EQ(report.run.status, 2);
    EXPECT_TRUE(contains(report.run.errors, "/nonexistent.json")) << report.run.errors;
    EXPECT_TRUE(report.data.is_null()) << "a report was written";
}

}  // namespace
