/*
 * Turns botlink-dump's arguments into Options. The help and version checks each scan the whole
 * line on their own, and parseCommandLine rejects their flags as unknown, so a caller has to run
 * those checks first. Errors come back as text, and an empty string means success.
 */
#include "tools/dump/command_line.h"

#include <cstdio>
#include <cstring>

#include "botlink/botlink.h"

// Const objects have internal linkage by default; the extern declaration in the header is what
// makes this one visible to other sources.
const char kUsage[] =
    "usage: botlink-dump [--csv] [--video OUT.mkv] [--frames DIR] [--report OUT.html [--scenario FILE]]\n"
    "                    [--version] [-h|--help] RECORDING\n"
    "  RECORDING       a recording of the link (BotRecordStart, BOTLINK_RECORD)\n"
    "  --csv           one row per cycle for a spreadsheet, instead of a line of text\n"
    "  --video OUT.mkv write the recorded video stream as Matroska, its FFV1 frames copied\n"
    "  --frames DIR    write each video frame as a PNG file into DIR (made if missing)\n"
    "  --report OUT.html\n"
    "                  write the run as one self-contained web page: the bots' paths, sensors,\n"
    "                  drive commands, requests, round trips and video frames over time\n"
    "  --scenario FILE the arena the report draws, as botsim reads it (default: botsim's own)\n"
    "  --version       print botlink-dump's version and exit\n"
    "  -h, --help      print this text and exit\n"
    "--video, --frames and --report print no cycles, only a summary line on standard error.\n"
    "A damaged or truncated recording is printed up to the damage, then the damage\n"
    "is reported on standard error and the exit status is 1.\n";

bool asksForHelp(int argc, char** argv) {
    // Matches at any position, even where a value is expected: "--frames -h" asks for help.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

bool printsVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") != 0) continue;
        std::printf("botlink-dump %d.%d.%d\n", BOTLINK_VERSION_MAJOR, BOTLINK_VERSION_MINOR, BOTLINK_VERSION_PATCH);
        return true;
    }
    return false;
}

// The options keep pointers into argv, so argv must outlive them. When an option is repeated, the
// last value wins.
std::string parseCommandLine(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A value option in last place fails its i + 1 test and falls through to the '-' branch,
        // hence the message's "or missing value". A value is taken whatever it looks like:
        // "--video --csv" names a file "--csv".
        if (arg == "--csv") options.format = CyclePrinter::Format::csv;
        else if (arg == "--video" && i + 1 < argc) options.video = argv[++i];
        else if (arg == "--frames" && i + 1 < argc) options.frames = argv[++i];
        else if (arg == "--report" && i + 1 < argc) options.report = argv[++i];
        else if (arg == "--scenario" && i + 1 < argc) options.scenario = argv[++i];
        else if (arg[0] == '-') return "unknown option or missing value: " + arg;
        else if (options.recording) return "one recording at a time: " + arg;
        else options.recording = argv[i];
    }
    // Combinations are checked after the loop, so --scenario may come before --report.
    if (options.recording == nullptr) return "no recording given";
    if (options.scenario && !options.report) return "--scenario goes with --report";
    if (options.report && (options.video || options.frames)) return "--report goes alone, without --video or --frames";
    return "";
}
