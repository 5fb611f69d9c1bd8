// botlink-dump: prints a recording of the link, one line per cycle. Options
// are described by --help.
#include <cstdio>
#include <string>

#include "tools/dump/command_line.h"
#include "tools/dump/dump_run.h"

// The || chains below stop at the first step that fails, so the check against the recording runs
// before any output is created.
int main(int argc, char** argv) {
    if (asksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return kDumped;
    }
    if (printsVersion(argc, argv)) return kDumped;
    Options options;
    const std::string wrong = parseCommandLine(argc, argv, options);
    if (!wrong.empty()) {
        std::fprintf(stderr, "botlink-dump: %s\nsee botlink-dump --help\n", wrong.c_str());
        return kUnusable;
    }
    DumpRun run(options);
    if (!run.openRecording() || !run.outputsSpareTheRecording() || !run.prepareOutputs()) return kUnusable;
    // From here on a failing step gives kDamagedOrUnwritten. Damage in the recording itself does
    // not stop readRecording(); summary() reports it after the outputs are written.
    if (!run.readRecording() || !run.finishVideo()) return kDamagedOrUnwritten;
    run.closeRecording();
    if (!run.writeReport()) return kDamagedOrUnwritten;
    return run.summary();
}
