// botlink-dump's command line: its help text and the options it asks for.
#pragma once

#include <string>

#include "tools/dump/cycle_printer.h"

extern const char kUsage[];

struct Options {
    CyclePrinter::Format format = CyclePrinter::Format::text;
    const char* recording = nullptr;
    const char* video = nullptr;
    const char* frames = nullptr;
    const char* report = nullptr;
    const char* scenario = nullptr;

    // Whether the run writes files instead of printing cycles.
    bool exporting() const { return video != nullptr || frames != nullptr || report != nullptr; }
};

// Whether -h or --help is anywhere on the command line.
bool asksForHelp(int argc, char** argv);
// Whether --version is given; if so, prints the version line.
bool printsVersion(int argc, char** argv);

// The options of a command line, or what is wrong with it.
std::string parseCommandLine(int argc, char** argv, Options& options);
