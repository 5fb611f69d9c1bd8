// One run of botlink-dump over a recording, in the steps main() takes: each
// says on standard error what stops it, and main() turns that into the exit
// status.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "protocol/recording_format.h"
#include "tools/dump/command_line.h"
#include "tools/dump/cycle_printer.h"
#include "tools/dump/output_file.h"
#include "tools/dump/report_data.h"
#include "tools/dump/video_export.h"

// The exit statuses.
constexpr int kDumped = 0;
constexpr int kDamagedOrUnwritten = 1;  // a damaged recording, or an output that could not be written
constexpr int kUnusable = 2;            // a wrong command line, a recording or output that cannot be opened

class DumpRun {
public:
    explicit DumpRun(const Options& options);

    // The steps, in order; each false when the run stops there.
    bool openRecording();
    // Refuses an output that names the recording itself, by any name or
    // link, as writing it would destroy the recording.
    bool outputsSpareTheRecording();
    // The report's arena, the video file and the frames' directory, as asked for.
    bool prepareOutputs();
    // Every packet to the chosen outputs, up to the end or the damage.
    bool readRecording();
    bool finishVideo();
    void closeRecording();
    bool writeReport();
    // Says what the recording held back (damage, dropped packets); the exit status.
    int summary();

private:
    bool loadArena();
    bool openVideo();
    bool addPacket(const recording::Packet& packet);

    Options options_;
    std::FILE* file_ = nullptr;
    std::optional<recording::Reader> reader_;
    std::optional<CyclePrinter> printer_;
    std::string error_;  // what damaged the recording, once read
    nlohmann::json arena_;
    std::optional<OutputFile> videoFile_;  // before video_: the export closes its file before it goes
    std::unique_ptr<VideoExport> video_;
    std::unique_ptr<ReportRun> report_;
};
