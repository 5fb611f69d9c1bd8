// Turns a recording's packets into one line per cycle: the command and the
// reply of the same cycle side by side, as text or as CSV.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "protocol/packets.h"
#include "protocol/recording_format.h"

class CyclePrinter {
public:
    // quiet checks the packets and prints nothing, for a run that exports video.
    enum class Format { text, csv, quiet };
    CyclePrinter(std::FILE* out, Format format);

    // Takes the next packet; false with a description when the packet is not
    // what the conversation allows there.
    bool add(const recording::Packet& packet, std::string& error);
    // Prints a command still waiting for its reply.
    void finish();
    // Cycles seen so far.
    std::uint64_t cycles() const { return cycles_; }

private:
    void printCarriedOver(const recording::Packet& packet);
    void printHandshake(const recording::Packet& packet);
    void printCycle(std::uint64_t cycle, std::uint64_t timeNs, const wire::Command* command,
                    const wire::ReplyHeader* reply);
    void printText(std::uint64_t cycle, std::uint64_t timeNs, const wire::Command* command,
                   const wire::ReplyHeader* reply);
    void printCsv(std::uint64_t cycle, std::uint64_t timeNs, const wire::Command* command,
                  const wire::ReplyHeader* reply);

    std::FILE* out_;
    Format format_;
    struct Pending {
        std::uint64_t cycle;
        std::uint64_t timeNs;
        wire::Command command;
    };
    std::optional<Pending> pending_;  // a command whose reply has not come yet
    std::uint64_t cycles_ = 0;
};
