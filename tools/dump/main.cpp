// botlink-dump: prints a recording of the link, one line per cycle. Options
// are described by --help.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tools/dump/cycle_printer.h"
#include "tools/dump/output_file.h"
#include "tools/dump/report_arena.h"
#include "tools/dump/report_data.h"
#include "tools/dump/report_html.h"
#include "tools/dump/video_export.h"

namespace {

const char kUsage[] =
    "usage: botlink-dump [--csv] [--video OUT.mkv] [--frames DIR] [--report OUT.html [--scenario FILE]]\n"
    "                    [-h|--help] RECORDING\n"
    "  RECORDING       a recording of the link (BotRecordStart, BOTLINK_RECORD)\n"
    "  --csv           one row per cycle for a spreadsheet, instead of a line of text\n"
    "  --video OUT.mkv write the recorded video stream as Matroska, its FFV1 frames copied\n"
    "  --frames DIR    write each video frame as a PNG file into DIR (made if missing)\n"
    "  --report OUT.html\n"
    "                  write the run as one self-contained web page: the bots' paths, sensors,\n"
    "                  drive commands, requests, round trips and video frames over time\n"
    "  --scenario FILE the arena the report draws, as botsim reads it (default: botsim's own)\n"
    "  -h, --help      print this text and exit\n"
    "--video, --frames and --report print no cycles, only a summary line on standard error.\n"
    "A damaged or truncated recording is printed up to the damage, then the damage\n"
    "is reported on standard error and the exit status is 1.\n";

struct Options {
    CyclePrinter::Format format = CyclePrinter::Format::text;
    const char* recording = nullptr;
    const char* video = nullptr;
    const char* frames = nullptr;
    const char* report = nullptr;
    const char* scenario = nullptr;
};

// The options of a command line, or what is wrong with it.
std::string parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--csv") options.format = CyclePrinter::Format::csv;
        else if (arg == "--video" && i + 1 < argc) options.video = argv[++i];
        else if (arg == "--frames" && i + 1 < argc) options.frames = argv[++i];
        else if (arg == "--report" && i + 1 < argc) options.report = argv[++i];
        else if (arg == "--scenario" && i + 1 < argc) options.scenario = argv[++i];
        else if (arg[0] == '-') return "unknown option or missing value: " + arg;
        else if (options.recording) return "one recording at a time: " + arg;
        else options.recording = argv[i];
    }
    if (options.recording == nullptr) return "no recording given";
    if (options.scenario && !options.report) return "--scenario goes with --report";
    if (options.report && (options.video || options.frames)) return "--report goes alone, without --video or --frames";
    return "";
}

// The report's arena: the scenario's, else botsim's default; false when the
// scenario file cannot be used.
bool reportArena(const char* scenarioPath, nlohmann::json& arena) {
    try {
        arena = arenaJson(scenarioPath ? loadScenario(scenarioPath) : Scenario{});
        return true;
    } catch (const ScenarioError& error) {
        std::fprintf(stderr, "botlink-dump: %s\n", error.what());
        return false;
    }
}

// The outputs that name the recording itself, by any name or link: refused,
// as writing them would destroy it.
bool writesOverRecording(std::FILE* recording, const Options& options) {
    for (const char* output : {options.report, options.video}) {
        if (output && isSameFile(recording, output)) {
            std::fprintf(stderr, "botlink-dump: %s is the recording %s itself\n", output, options.recording);
            return true;
        }
    }
    return false;
}

// Writes the page; false (said on standard error) when the file cannot be written.
bool writeReport(const char* path, const std::string& page) {
    std::string error;
    if (writeWholeFile(path, page.data(), page.size(), error)) return true;
    std::fprintf(stderr, "botlink-dump: %s\n", error.c_str());
    return false;
}

// Ends the video export and puts its file in place; false (said on standard
// error) when there is no video or it cannot be written.
bool finishVideo(VideoExport& video, std::optional<OutputFile>& file, const Options& options, std::uint64_t cycles) {
    std::string error;
    if (!video.finish(error) || !video.close(error)) {
        std::fprintf(stderr, "botlink-dump: no video written: %s\n", error.c_str());
        return false;
    }
    if (file && !file->commit(error)) {
        std::fprintf(stderr, "botlink-dump: %s\n", error.c_str());
        return false;
    }
    for (const std::string& note : video.notes()) std::fprintf(stderr, "botlink-dump: video: %s\n", note.c_str());
    std::fprintf(stderr, "botlink-dump: %zu video frames written%s%s%s%s, from %llu cycles\n", video.framesWritten(),
                 options.video ? " to " : "", options.video ? options.video : "", options.frames ? " as PNG files in " : "",
                 options.frames ? options.frames : "", static_cast<unsigned long long>(cycles));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    Options options;
    const std::string wrong = parse(argc, argv, options);
    if (!wrong.empty()) {
        std::fprintf(stderr, "botlink-dump: %s\nsee botlink-dump --help\n", wrong.c_str());
        return 2;
    }
    std::FILE* file = std::fopen(options.recording, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "botlink-dump: cannot open %s: %s\n", options.recording, std::strerror(errno));
        return 2;
    }
    if (writesOverRecording(file, options)) return 2;
    nlohmann::json arena;
    if (options.report && !reportArena(options.scenario, arena)) return 2;
    recording::Reader reader(file);
    const bool exporting = options.video != nullptr || options.frames != nullptr || options.report != nullptr;
    CyclePrinter printer(stdout, exporting ? CyclePrinter::Format::quiet : options.format);
    recording::Packet packet;
    std::string error;
    recording::Reader::Outcome outcome;
    std::unique_ptr<VideoExport> video;
    std::optional<OutputFile> videoFile;
    if (options.video) videoFile.emplace(options.video);
    if (videoFile && !videoFile->opened()) {
        std::fprintf(stderr, "botlink-dump: %s\n", videoFile->error().c_str());
        return 2;
    }
    if (options.video || options.frames) {
        std::error_code made;
        if (options.frames) std::filesystem::create_directories(options.frames, made);
        if (made) {
            std::fprintf(stderr, "botlink-dump: cannot make %s: %s\n", options.frames, made.message().c_str());
            return 2;
        }
        video = std::make_unique<VideoExport>(videoFile ? videoFile->temporaryPath() : "", options.frames ? options.frames : "");
    }
    std::unique_ptr<ReportRun> report;
    if (options.report) report = std::make_unique<ReportRun>();
    while ((outcome = reader.next(packet)) == recording::Reader::Outcome::packet) {
        if (!printer.add(packet, error)) break;
        if (report && !report->add(packet, error)) {
            std::fprintf(stderr, "botlink-dump: %s\n", error.c_str());
            return 1;
        }
        const bool reply = packet.cycle > 0 && packet.direction == recording::Direction::toClient;
        if (video && reply && !video->addReply(packet.bytes.data(), packet.bytes.size(), packet.timeNs, error)) {
            std::fprintf(stderr, "botlink-dump: %s\n", error.c_str());
            return 1;
        }
    }
    printer.finish();
    if (video && !finishVideo(*video, videoFile, options, printer.cycles())) return 1;
    std::fflush(stdout);
    std::fclose(file);
    if (outcome == recording::Reader::Outcome::damaged) error = reader.error();
    if (report) {
        const ReportRun::Ending ending{options.recording, error, reader.dropped()};
        if (!writeReport(options.report, reportPage(report->json(ending, std::move(arena))))) return 1;
        const ReportVideo& video = report->video();
        if (video.framesDecoded() == 0) std::fprintf(stderr, "botlink-dump: the recording holds no video; the report says so\n");
        std::fprintf(stderr, "botlink-dump: report of %zu cycles and %zu of %zu video frames written to %s\n",
                     report->rows(), video.frames().size(), video.framesDecoded(), options.report);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "botlink-dump: %s: %s\n", options.recording, error.c_str());
        return 1;
    }
    if (reader.dropped().value_or(0) > 0)
        std::fprintf(stderr, "botlink-dump: the recorder dropped %llu packets\n",
                     static_cast<unsigned long long>(*reader.dropped()));
    return 0;
}
