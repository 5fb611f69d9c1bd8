// Gathers a recorded run for the HTML report: one row per reply (the bots,
// the ball, the command of the same cycle and its round trip), the requests
// and their answers, the bots the client drove, and the video's pictures;
// then the whole as JSON for the page.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/packets.h"
#include "protocol/recording_format.h"
#include "tools/dump/report_video.h"

class ReportRun {
public:
    // At most this many rows go into the page: 10 minutes of a free-running
    // link, or 20 of lock-step, for one bot; fewer for more bots.
    static constexpr std::size_t kMaxBotRows = 120'000;
    // And at most this many moves of each bot the client did not drive.
    static constexpr std::size_t kMaxMoves = 10'000;

    // Takes the next packet, one the conversation allows there (CyclePrinter::add
    // checked its size); false with a description when the video cannot be
    // turned into pictures.
    bool add(const recording::Packet& packet, std::string& error);

    struct Ending {
        std::string file;                      // the recording's name, as the user gave it
        std::string damage;                    // empty for an intact recording
        std::optional<std::uint64_t> dropped;  // packets the recorder dropped, when known
    };
    // The run as the page reads it; arena is arenaJson's.
    nlohmann::json json(const Ending& ending, nlohmann::json arena) const;

    std::size_t rows() const { return rows_.size(); }
    const ReportVideo& video() const { return video_; }

private:
    struct Row {
        std::uint64_t cycle;
        std::uint64_t timeNs;  // of the reply
        std::int64_t roundTripNs;  // -1: the command was not recorded
        std::optional<wire::Command> command;
        std::uint8_t status;
        wire::ReplyHeader reply;
    };
    void takeReply(const recording::Packet& packet);
    std::vector<std::size_t> driven() const;
    std::vector<std::size_t> shownRows(std::size_t limit) const;
    nlohmann::json moves(const std::vector<std::size_t>& shown, std::size_t bot) const;
    bool hasEvent(const Row& row) const;

    std::optional<wire::Login> login_;
    std::optional<std::uint64_t> firstTimeNs_;
    struct Pending {
        std::uint64_t cycle;
        std::uint64_t timeNs;
        wire::Command command;
    };
    std::optional<Pending> pending_;
    std::vector<Row> rows_;
    std::array<bool, wire::kBotCount> everHeld_{};
    std::array<bool, wire::kBotCount> held_{};
    ReportVideo video_;
};

// Which rows of `count` to show within `limit`: every stride-th, the last, and
// every row for which keep(i) holds (requests and answers), in order.
template <typename Keep>
std::vector<std::size_t> thinnedRows(std::size_t count, std::size_t limit, Keep keep) {
    std::vector<std::size_t> shown;
    const std::size_t stride = limit == 0 ? count : (count + limit - 1) / limit;
    for (std::size_t i = 0; i < count; ++i)
        if (i % std::max<std::size_t>(1, stride) == 0 || i + 1 == count || keep(i)) shown.push_back(i);
    return shown;
}
