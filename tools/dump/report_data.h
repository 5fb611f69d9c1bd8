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
#include "tools/dump/even_thinning.h"
#include "tools/dump/report_video.h"

class ReportRun {
public:
    // At most this many rows go into the page: 10 minutes of a free-running
    // link, or 20 of lock-step, for one bot; fewer for more bots. While the
    // recording is read, at most this many rows are held: every n-th, n
    // doubling as needed (EvenThinning), and the last.
    static constexpr std::size_t kMaxBotRows = 120'000;
    // At most this many requests and their answers, evenly spaced alike.
    static constexpr std::size_t kMaxEvents = 20'000;
    // And at most this many moves of each bot the client did not drive.
    static constexpr std::size_t kMaxMoves = 10'000;

    struct Budget {
        std::size_t botRows = kMaxBotRows;
        std::size_t events = kMaxEvents;
        std::size_t moves = kMaxMoves;
    };
    ReportRun();
    explicit ReportRun(const Budget& budget);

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

    std::size_t rows() const { return rowCount_; }  // one per reply
    // What is held now: rows and requests, each within its budget.
    std::size_t rowsHeld() const { return rows_.kept().size() + (last_ ? 1 : 0); }
    std::size_t eventsHeld() const { return events_.kept().size(); }
    const ReportVideo& video() const { return video_; }

private:
    struct Row {
        std::uint64_t cycle;
        std::uint64_t timeNs;      // of the reply
        std::int64_t roundTripNs;  // -1: the command was not recorded
        std::optional<wire::Command> command;
        wire::ReplyHeader reply;
    };
    struct Event {
        std::size_t row;  // the number of its reply's row
        std::uint64_t cycle;
        std::uint64_t timeNs;
        std::optional<std::uint8_t> request;  // nothing: the command was not recorded
        std::uint8_t status;
    };
    struct Shown {
        std::vector<const Row*> rows;
        std::vector<std::size_t> numbers;  // of those rows, ascending
    };
    void takeReply(const recording::Packet& packet);
    void noteDriving(const Row& row);
    std::vector<std::size_t> driven() const;
    Shown shownRows(std::size_t limit) const;
    nlohmann::json moves(const Shown& shown, std::size_t bot, std::size_t& moved) const;
    nlohmann::json events(const Shown& shown) const;

    Budget budget_;
    std::optional<wire::Login> login_;
    std::optional<std::uint64_t> firstTimeNs_;
    struct Pending {
        std::uint64_t cycle;
        std::uint64_t timeNs;
        wire::Command command;
    };
    std::optional<Pending> pending_;
    EvenThinning<Row> rows_;
    std::optional<Row> last_;  // the latest row, always shown
    std::size_t rowCount_ = 0;
    EvenThinning<Event> events_;
    std::size_t eventCount_ = 0;
    std::array<bool, wire::kBotCount> everHeld_{};
    std::array<bool, wire::kBotCount> held_{};
    std::array<bool, wire::kBotCount> drove_{};           // a drive byte other than 0
    std::array<bool, wire::kBotCount> droveAsReferee_{};  // other than a referee's idle byte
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
