/*
 * Takes a recording from the open file to the exit status. readRecording() drives the middle: it
 * pulls packets from the reader, hands each to the printer and then, through addPacket(), to the
 * report and the video where those exist. Damage is kept in error_ instead of ending the run, so
 * the outputs are still written and summary() picks the status. prepareOutputs() has to come
 * before readRecording(), while finishVideo(), writeReport() and summary() come after it, because
 * they use the reader or the printer it creates.
 */
#include "tools/dump/dump_run.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "tools/dump/report_arena.h"
#include "tools/dump/report_html.h"

namespace {

void say(const std::string& message) { std::fprintf(stderr, "botlink-dump: %s\n", message.c_str()); }

}  // namespace

DumpRun::DumpRun(const Options& options) : options_(options) {}

bool DumpRun::openRecording() {
    file_ = std::fopen(options_.recording, "rb");
    if (file_ == nullptr) {
        say(std::string("cannot open ") + options_.recording + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool DumpRun::outputsSpareTheRecording() {
    for (const char* output : {options_.report, options_.video}) {
        // An output that was not asked for is null and skipped. The comparison uses the open file,
        // so openRecording() has to have succeeded.
        if (output && isSameFile(file_, output)) {
            say(std::string(output) + " is the recording " + options_.recording + " itself");
            return false;
        }
    }
    return true;
}

bool DumpRun::prepareOutputs() {
    if (options_.report && !loadArena()) return false;
    // PNG frames also come from the video export, so either option needs it.
    if ((options_.video || options_.frames) && !openVideo()) return false;
    if (options_.report) report_ = std::make_unique<ReportRun>();
    return true;
}

// The scenario's arena, else botsim's default; false when the scenario file
// cannot be used.
bool DumpRun::loadArena() {
    try {
        arena_ = arenaJson(options_.scenario ? loadScenario(options_.scenario) : Scenario{});
        return true;
    } catch (const ScenarioError& error) {
        say(error.what());
        return false;
    }
}

// The video file beside its final name and the frames' directory, made if missing.
bool DumpRun::openVideo() {
    if (options_.video) videoFile_.emplace(options_.video);
    if (videoFile_ && !videoFile_->opened()) {
        say(videoFile_->error());
        return false;
    }
    std::error_code made;
    if (options_.frames) std::filesystem::create_directories(options_.frames, made);
    // The code stays clear when no directory was asked for, and create_directories() does not
    // count an existing directory as an error.
    if (made) {
        say(std::string("cannot make ") + options_.frames + ": " + made.message());
        return false;
    }
    // The export gets the temporary path; the file takes its final name only when finishVideo()
    // commits it.
    video_ = std::make_unique<VideoExport>(videoFile_ ? videoFile_->temporaryPath() : "",
                                           options_.frames ? options_.frames : "");
    return true;
}

bool DumpRun::readRecording() {
    reader_.emplace(file_);
    printer_.emplace(stdout,
                     options_.exporting() ? CyclePrinter::Format::quiet : options_.format);  // a CSV header first
    recording::Packet packet;
    recording::Reader::Outcome outcome;
    while ((outcome = reader_->next(packet)) == recording::Reader::Outcome::packet) {
        // Leaving the loop here keeps outcome at packet, so the reader's error below does not
        // replace what is in error_. The step still returns true, and the packets read so far
        // reach the outputs.
        if (!printer_->add(packet, error_)) break;
        if (!addPacket(packet)) return false;
    }
    printer_->finish();
    if (outcome == recording::Reader::Outcome::damaged) error_ = reader_->error();
    return true;
}

// The packet to the report and the video; false (said) when either cannot take it.
bool DumpRun::addPacket(const recording::Packet& packet) {
    std::string error;
    if (report_ && !report_->add(packet, error)) {
        say(error);
        return false;
    }
    // The report takes every packet, as it also reads the login and the commands, but the video
    // export takes only what went to the client after cycle 0.
    const bool reply = packet.cycle > 0 && packet.direction == recording::Direction::toClient;
    if (video_ && reply && !video_->addReply(packet.bytes.data(), packet.bytes.size(), packet.timeNs, error)) {
        say(error);
        return false;
    }
    return true;
}

bool DumpRun::finishVideo() {
    if (!video_) return true;
    std::string error;
    // The export must have closed its file before the commit renames it. Any return before that
    // leaves videoFile_ uncommitted, and its destructor removes the partial file.
    if (!video_->finish(error) || !video_->close(error)) {
        say("no video written: " + error);
        return false;
    }
    if (videoFile_ && !videoFile_->commit(error)) {
        say(error);
        return false;
    }
    for (const std::string& note : video_->notes()) say("video: " + note);
    std::fprintf(stderr, "botlink-dump: %zu video frames written%s%s%s%s, from %llu cycles\n", video_->framesWritten(),
                 options_.video ? " to " : "", options_.video ? options_.video : "",
                 options_.frames ? " as PNG files in " : "", options_.frames ? options_.frames : "",
                 static_cast<unsigned long long>(printer_->cycles()));
    return true;
}

// Only the file goes here: reader_ stays, since writeReport() and summary() still ask it for the
// dropped count.
void DumpRun::closeRecording() {
    std::fflush(stdout);
    std::fclose(file_);
}

bool DumpRun::writeReport() {
    if (!report_) return true;
    const ReportRun::Ending ending{options_.recording, error_, reader_->dropped()};
    // The arena is moved out, so a second call would have none to draw. Damage travels in ending,
    // so a damaged recording still gets its page.
    const std::string page = reportPage(report_->json(ending, std::move(arena_)));
    std::string error;
    if (!writeWholeFile(options_.report, page.data(), page.size(), error)) {
        say(error);
        return false;
    }
    const ReportVideo& video = report_->video();
    if (video.framesDecoded() == 0) say("the recording holds no video; the report says so");
    std::fprintf(stderr, "botlink-dump: report of %zu cycles and %zu of %zu video frames written to %s\n",
                 report_->rows(), video.frames().size(), video.framesDecoded(), options_.report);
    return true;
}

// Damage decides the status before dropped packets are looked at. Dropped packets are only
// mentioned and still give kDumped, and a recording without a count is treated as if it were 0.
int DumpRun::summary() {
    if (!error_.empty()) {
        std::fprintf(stderr, "botlink-dump: %s: %s\n", options_.recording, error_.c_str());
        return kDamagedOrUnwritten;
    }
    if (reader_->dropped().value_or(0) > 0)
        std::fprintf(stderr, "botlink-dump: the recorder dropped %llu packets\n",
                     static_cast<unsigned long long>(*reader_->dropped()));
    return kDumped;
}
