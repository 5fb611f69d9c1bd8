// The video path measured side by side with the ffmpeg command line on one
// stream (300 frames of a 640x480 test pattern, as the bot server encodes):
//   OurPath            chunks reassembled, decoded and converted, frames/s and
//                      heap allocations a frame
//   LibavcodecDecode   libavcodec's send/receive alone on the same frames, from a
//                      plain packet as FFmpeg's decode example does
//   FfmpegCommandLine  ffmpeg -threads 1 -i stream.nut -f null - (its -benchmark rtime)
//   ConvertPicture     convertPicture against memcpy of the same picture bytes
// A summary with the ratios and their goals follows the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "protocol/packets.h"
#include "stream_file.h"
#include "tests/support/allocation_counter.h"
#include "video/ffv1_decoder.h"
#include "video/video_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 300;

// Filled in main before the benchmarks run; they only read it, so all of them work on the same
// frames.
StreamFile stream;
std::vector<Bytes> replies;  // every chunk reply of the stream, in order

// Builds a whole reply in memory, the fixed part followed by the payload, as the video handlers
// expect to get it from the link.
Bytes reply(std::uint8_t type, const std::uint8_t* payload, std::size_t size) {
    Bytes bytes(wire::kReplyFixedSize + size);
    wire::writeReply(bytes.data(), {.type = type}, payload, size);
    return bytes;
}

// Cuts the encoded frames up ahead of time, so that OurPath measures reassembly and not the
// cutting. Needs stream.frames filled. The chunk buffer is reused, as each reply has storage of
// its own.
void splitIntoChunkReplies() {
    std::vector<std::uint8_t> chunk(wire::kMaxPayload);
    wire::FrameChunker chunker;
    for (const Bytes& frame : stream.frames) {
        chunker.start(frame.data(), frame.size());
        // A frame gives as many replies as it needs; size is what next() put into the buffer,
        // which may be less than kMaxPayload.
        while (chunker.inFrame()) {
            const std::size_t size = chunker.next(chunk.data());
            replies.push_back(reply(wire::kTypeVideoChunk, chunk.data(), size));
        }
    }
}

// Hands the stream's size to the video state through the same handler that a setup reply goes
// through. Has to come before feedStream.
void setUp(VideoState& video) {
    std::uint8_t size[wire::kVideoSetupSize];
    wire::writeVideoSetup(size, {stream.width, stream.height});
    const Bytes setup = reply(wire::kTypeVideoSetup, size, sizeof size);
    handleVideoSetup(video, setup.data(), setup.size());
}

// One pass over the stream, kFrames frames, on the calling thread; that matters to allocationsOf,
// which counts for this thread alone.
void feedStream(VideoState& video) {
    for (const Bytes& chunk : replies) handleVideoChunk(video, chunk.data(), chunk.size());
}

// The heap allocations that work makes on this thread.
template <typename Work, typename... Arguments>
long allocationsOf(Work&& work, Arguments&... arguments) {
    // The counter is a running total, so the difference from before gives what this call added.
    // Counting is on only around work, which keeps the benchmark library's own allocations out.
    const long before = allocation_counter::counted();
    allocation_counter::countThisThread(true);
    work(arguments...);
    allocation_counter::countThisThread(false);
    return allocation_counter::counted() - before;
}

void OurPath(benchmark::State& state) {
    VideoState video;
    setUp(video);
    feedStream(video);  // warms the decoder's picture pool up
    long allocations = 0;
    for (auto _ : state) {
        allocations += allocationsOf(feedStream, video);
    }
    const double frames = static_cast<double>(state.iterations()) * kFrames;
    // The warm-up pass counts as one more iteration: after 10 timed ones the frame number must be
    // 11 * 300 = 3300. A lower number means frames were dropped, which would make the rate look
    // better than it is.
    if (video.frameNumber != (state.iterations() + 1) * kFrames) state.SkipWithError("frames were lost");
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / frames;
}
BENCHMARK(OurPath)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The baseline for OurPath: the same decoder opener and frames, but no reassembly and no
// conversion.
void LibavcodecDecode(benchmark::State& state) {
    CodecContextPtr decoder = openFfv1Decoder(stream.width, stream.height);
    FramePtr picture(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    std::vector<Bytes> padded;
    for (const Bytes& frame : stream.frames) {
        padded.push_back(frame);
        // libavcodec may read past the end of the data, so each frame is followed by zeroed
        // padding. The packet size below leaves the padding out.
        padded.back().resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    const auto decodeAll = [&] {
        for (std::size_t i = 0; i < padded.size(); ++i) {
            // The packet only points at this memory and owns no buffer, so libavcodec copies the
            // data at each send; that copy shows in allocs_per_frame.
            packet->data = padded[i].data();
            packet->size = static_cast<int>(stream.frames[i].size());
            avcodec_send_packet(decoder.get(), packet.get());
            // Takes out pictures until the decoder has no more to give, so that it can accept the
            // next packet. The one picture is reused, as each receive first releases what it held.
            while (avcodec_receive_frame(decoder.get(), picture.get()) == 0) {}
        }
    };
    // An untimed pass first, as in OurPath, so that both are measured with a warm decoder.
    decodeAll();
    long allocations = 0;
    for (auto _ : state) {
        allocations += allocationsOf(decodeAll);
    }
    const double frames = static_cast<double>(state.iterations()) * kFrames;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / frames;
}
BENCHMARK(LibavcodecDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// ffmpeg's own timing of its decode loop (-benchmark rtime), without its start-up.
void FfmpegCommandLine(benchmark::State& state) {
    // ffmpeg writes its log, the timing included, to standard error, while popen reads standard
    // output; hence 2>&1. The null output throws the decoded pictures away.
    const std::string command = std::string(FFMPEG_PROGRAM) + " -hide_banner -nostats -benchmark -threads 1 -i " +
                                stream.path + " -f null - 2>&1";
    for (auto _ : state) {
        FILE* output = popen(command.c_str(), "r");
        // Stays negative if no rtime line turns up, which the check after the loop treats as a
        // failure.
        double seconds = -1;
        char line[512];
        // Reads to the end of the output, so the last match counts. The 6 skips "rtime=", and atof
        // stops at the unit: "rtime=1.250s" gives 1.25.
        while (output && std::fgets(line, sizeof line, output))
            if (const char* at = std::strstr(line, "rtime=")) seconds = std::atof(at + 6);
        // pclose is called whenever the pipe was opened, even without a timing, so the child
        // process is waited for.
        if (!output || pclose(output) != 0 || seconds <= 0) {
            state.SkipWithError("ffmpeg gave no timing");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(FfmpegCommandLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void ConvertPicture(benchmark::State& state) {
    VideoState video;
    setUp(video);
    // Leaves the last picture of the stream decoded in the state; the loop converts that same one
    // over and over.
    feedStream(video);
    for (auto _ : state) {
        convertPicture(video);
        // Makes the compiler treat the written pixels as read, so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    // Four bytes a pixel, 640 * 480 * 4 = 1228800 a picture, the same amount that Memcpy copies,
    // so the two rates can be divided.
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(ConvertPicture)->UseRealTime()->MinTime(2);

void Memcpy(benchmark::State& state) {
    const Bytes from(std::size_t{kWidth} * kHeight * 4, 0x5A);
    Bytes to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(from.size()));
}
BENCHMARK(Memcpy)->UseRealTime()->MinTime(2);

// Keeps the rates of the runs for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Notes the three rates under the run's name, with 0 for a counter the run does not have, then
    // lets the base class print its usual table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto rate = [&](const char* name) {
                const auto found = run.counters.find(name);
                return found == run.counters.end() ? 0.0 : static_cast<double>(found->second);
            };
            items[run.benchmark_name()] = rate("items_per_second");
            bytes[run.benchmark_name()] = rate("bytes_per_second");
            allocsPerFrame[run.benchmark_name()] = rate("allocs_per_frame");
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> items, bytes, allocsPerFrame;
};

// Run names carry suffixes for settings such as the minimum time, so the lookup goes by how the
// name begins. Gives 0 if no such benchmark ran.
double find(const std::map<std::string, double>& values, const std::string& prefix) {
    for (const auto& [name, value] : values)
        if (name.rfind(prefix, 0) == 0) return value;
    return 0;
}

// Each line is printed only if the rates it divides by are above 0, so a run filtered down to some
// benchmarks leaves out the others' lines.
void printSummary(const SummaryReporter& report) {
    const double ours = find(report.items, "OurPath");
    const double ffmpeg = find(report.items, "FfmpegCommandLine");
    const double convert = find(report.bytes, "ConvertPicture");
    const double memcpyRate = find(report.bytes, "Memcpy");
    // The average comes from the size of the stream file, so it includes the container's own
    // bytes, and the file must still exist here.
    std::printf("\nSummary (%d frames of %dx%d, %.0f compressed bytes a frame on average)\n", kFrames, kWidth, kHeight,
                static_cast<double>(std::filesystem::file_size(stream.path)) / kFrames);
    if (ours > 0 && ffmpeg > 0)
        std::printf(
            "  whole path        %8.1f frames/s   ffmpeg -threads 1 %8.1f frames/s   ratio %.2f (goal >= 0.90)\n", ours,
            ffmpeg, ours / ffmpeg);
    if (convert > 0 && memcpyRate > 0)
        std::printf(
            "  convertPicture    %8.2f GB/s       memcpy            %8.2f GB/s       ratio %.2f (goal >= 0.5)\n",
            convert / 1e9, memcpyRate / 1e9, convert / memcpyRate);
    if (ours > 0)
        std::printf("  allocations       %8.2f a frame    libavcodec alone, plain packet %5.2f a frame (goal 0)\n",
                    find(report.allocsPerFrame, "OurPath"), find(report.allocsPerFrame, "LibavcodecDecode"));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The process id in the name keeps runs at the same time from sharing a directory.
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("bench_video." + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    try {
        stream = makeStreamFile(directory.string(), kWidth, kHeight, kFrames);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_video: %s\n", error.what());
        std::filesystem::remove_all(directory);
        return 1;
    }
    // Must follow makeStreamFile, whose frames it cuts, and come before the benchmarks, which feed
    // the replies.
    splitIntoChunkReplies();
    av_log_set_level(AV_LOG_ERROR);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    // Only now, since FfmpegCommandLine and the summary both read the stream file in this
    // directory.
    std::filesystem::remove_all(directory);
    return 0;
}
