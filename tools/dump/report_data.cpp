/*
 * Gathers a recording's packets into rows, events and pictures, then writes them as the JSON the
 * report page draws. add() pairs each command with the reply of the same cycle, and takeReply()
 * makes one row of them, with an event when something was asked or answered. Rows and events are
 * thinned as they arrive, so memory stays bounded, while the counters still cover all of them.
 * json() chooses the bots to show in full, thins the rows again to share the budget among them,
 * and refers to rows by their place in that shown list.
 */
#include "tools/dump/report_data.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "protocol/names.h"

extern "C" {
#include <libavutil/base64.h>
}

namespace {

// Rounds to tenths of a millisecond: 1234567 ns becomes 12 tenths, so 1.2.
double milliseconds(std::int64_t ns) { return std::round(static_cast<double>(ns) / 1e5) / 10.0; }

// A heading as the page draws it; any float a server sends gives a small number.
long milliradians(float angle) {
    // The remainder lies between minus pi and pi, so results stay within 3142 either way: 7 rad
    // gives 717. Infinity and NaN become 0, as lround() has no defined result for them.
    return std::isfinite(angle) ? std::lround(std::remainder(double{angle}, 2.0 * std::numbers::pi) * 1000.0) : 0;
}

// Packs a colour into one integer, red highest: 255, 128, 0 gives 16744448.
int colourValue(const std::uint8_t* rgb) { return rgb[0] << 16 | rgb[1] << 8 | rgb[2]; }

std::string dataUri(const std::vector<std::uint8_t>& png) {
    const std::string head = "data:image/png;base64,";
    // AV_BASE64_SIZE counts the closing 0 byte too: 3 bytes of PNG need 5, which is 4 characters
    // and the 0.
    std::string text(head.size() + AV_BASE64_SIZE(png.size()), '\0');
    std::copy(head.begin(), head.end(), text.begin());
    av_base64_encode(text.data() + head.size(), static_cast<int>(text.size() - head.size()), png.data(),
                     static_cast<int>(png.size()));
    text.resize(text.size() - 1);  // the encoder's closing 0 byte
    return text;
}

}  // namespace

ReportRun::ReportRun() : ReportRun(Budget{}) {}

// With SIZE_MAX as the byte budget, only the number of items limits the rows and events.
ReportRun::ReportRun(const Budget& budget)
    : budget_(budget), rows_(budget.botRows, SIZE_MAX), events_(budget.events, SIZE_MAX) {}

bool ReportRun::add(const recording::Packet& packet, std::string& error) {
    // The first packet of any kind sets the zero of the report's times, so it is noted before the
    // returns below.
    if (!firstTimeNs_) firstTimeNs_ = packet.timeNs;
    const bool reply = packet.direction == recording::Direction::toClient;
    // A carried-over packet feeds the video only; it makes no row and no event.
    if (packet.origin == recording::Origin::carriedOver)
        return video_.addReply(packet.bytes.data(), packet.bytes.size(), packet.cycle, error);
    // Nothing from cycle 0 becomes a row; the client's packet there is the login.
    if (packet.cycle == 0) {
        if (!reply) login_ = wire::readLogin(packet.bytes.data());
        return true;
    }
    if (!reply) {
        // Only the latest command waits for its reply, so one left unanswered is replaced here.
        pending_ = Pending{packet.cycle, packet.timeNs, wire::readCommand(packet.bytes.data())};
        return true;
    }
    takeReply(packet);
    return video_.addReply(packet.bytes.data(), packet.bytes.size(), packet.cycle, error);
}

void ReportRun::takeReply(const recording::Packet& packet) {
    Row row{packet.cycle, packet.timeNs, -1, std::nullopt, wire::readReplyHeader(packet.bytes.data())};
    // A command from another cycle is not paired. The row then keeps no command and a round trip
    // of -1, which json() passes on as not measured.
    if (pending_ && pending_->cycle == packet.cycle) {
        row.command = pending_->command;
        row.roundTripNs = static_cast<std::int64_t>(packet.timeNs - pending_->timeNs);
    }
    pending_.reset();
    noteDriving(row);
    const std::size_t number = rowCount_++;
    const std::optional<std::uint8_t> request =
        row.command ? std::optional<std::uint8_t>(row.command->requestCode) : std::nullopt;
    if (row.reply.status != wire::status::kNone || request.value_or(wire::kRequestNone) != wire::kRequestNone) {
        // Events are thinned by their own count, not by row number, so they stay evenly spaced
        // among themselves. The row number is stored for finding the row later.
        if (events_.wants(eventCount_))
            events_.add(eventCount_, sizeof(Event), Event{number, row.cycle, row.timeNs, request, row.reply.status});
        ++eventCount_;
    }
    if (rows_.wants(number)) rows_.add(number, sizeof(Row), row);
    // Kept whether or not the thinning wanted it, so that the report can end on the recording's
    // final row.
    last_ = row;
}

// Which bots the client held, and for which it sent anything but the idle drive byte.
void ReportRun::noteDriving(const Row& row) {
    const std::uint8_t status = row.reply.status;
    const std::uint8_t request = row.command ? row.command->requestCode : wire::kRequestNone;
    // Asking is not enough: a bot counts as held only when the reply to that same request grants
    // it.
    if (request >= wire::kRequestBotBase && request < wire::kRequestBotBase + wire::kBotCount &&
        status == wire::status::kBotGranted) {
        held_[request - wire::kRequestBotBase] = true;
        // Nothing clears this one, so a bot that was released still appears among the driven ones.
        everHeld_[request - wire::kRequestBotBase] = true;
    }
    if (request >= wire::kReleaseBotBase && request < wire::kReleaseBotBase + wire::kBotCount &&
        status == wire::status::kBotReleased)
        held_[request - wire::kReleaseBotBase] = false;
    if (!row.command) return;
    // The idle byte is 0 for a team and kRefereeIdle for a referee. Both tallies are kept, and
    // driven() chooses between them by the login.
    for (std::size_t b = 0; b < wire::kBotCount; ++b) {
        drove_[b] = drove_[b] || row.command->driveBytes[b] != 0;
        droveAsReferee_[b] = droveAsReferee_[b] || row.command->driveBytes[b] != wire::kRefereeIdle;
    }
}

// The bots the client held or sent anything but the idle drive byte for.
std::vector<std::size_t> ReportRun::driven() const {
    // Without a recorded login the client is treated as a team.
    const bool referee = login_ && wire::isRefereeLogin(*login_);
    std::vector<std::size_t> bots;
    for (std::size_t b = 0; b < wire::kBotCount; ++b)
        if (everHeld_[b] || (referee ? droveAsReferee_[b] : drove_[b])) bots.push_back(b);
    return bots;
}

// The rows held, thinned further to at most limit evenly spaced (every
// n-th of them, n a power of two), and the last.
ReportRun::Shown ReportRun::shownRows(std::size_t limit) const {
    const auto& kept = rows_.kept();
    // The division rounds up, as row 0 is always taken: 1000 rows with a limit of 300 go through 1
    // and 2 to every 4th, which gives 250.
    std::size_t every = 1;
    while ((kept.size() + every - 1) / every > std::max<std::size_t>(1, limit)) every *= 2;
    Shown shown;
    for (std::size_t k = 0; k < kept.size(); k += every) {
        // These pointers lead into rows_ and last_, so a Shown must not outlive the next add().
        shown.rows.push_back(&kept[k].value);
        shown.numbers.push_back(kept[k].index);
    }
    // The last row is added unless the thinning already ended on it, so the result may exceed the
    // limit by one.
    if (last_ && (shown.numbers.empty() || shown.numbers.back() != rowCount_ - 1)) {
        shown.rows.push_back(&*last_);
        shown.numbers.push_back(rowCount_ - 1);
    }
    return shown;
}

// Where a bot nobody here drove stood: a row, x, y and heading each time it
// moved (most stand still), thinned evenly when it moved more than the budget's moves.
nlohmann::json ReportRun::moves(const Shown& shown, std::size_t bot, std::size_t& moved) const {
    std::vector<std::array<long, 4>> at;
    for (std::size_t k = 0; k < shown.rows.size(); ++k) {
        const wire::BotRecord& record = shown.rows[k]->reply.bots[bot];
        const std::array<long, 4> here{static_cast<long>(k), record.x, record.y, milliradians(record.angle)};
        // The comparison skips the first element, the row's place, which differs every time; only
        // x, y and heading decide whether the bot moved.
        if (at.empty() || !std::equal(here.begin() + 1, here.end(), at.back().begin() + 1)) at.push_back(here);
    }
    // Counted before thinning, so that the page can say how many moves were left out.
    moved = at.size();
    nlohmann::json out = nlohmann::json::array();
    for (const std::size_t i : thinnedRows(at.size(), budget_.moves, [](std::size_t) { return false; }))
        out.push_back(at[i]);
    return out;
}

// The requests and answers held, each at the shown row of its reply or the
// last one before it.
nlohmann::json ReportRun::events(const Shown& shown) const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& kept : events_.kept()) {
        const Event& event = kept.value;
        // Finds the first shown row after the event and steps back one. With rows 0, 4 and 8
        // shown, an event at row 6 gets place 1, which is row 4.
        const auto after = std::upper_bound(shown.numbers.begin(), shown.numbers.end(), event.row);
        const std::size_t row =
            after == shown.numbers.begin() ? 0 : static_cast<std::size_t>(after - shown.numbers.begin()) - 1;
        out.push_back(
            {{"row", row},
             {"cycle", event.cycle},
             {"t", milliseconds(static_cast<std::int64_t>(event.timeNs - *firstTimeNs_))},
             {"request", event.request ? wire::requestName(*event.request) : "not recorded"},
             {"answer", wire::statusName(event.status)},
             {"granted", event.status == wire::status::kBotGranted || event.status == wire::status::kBotReleased ||
                             event.status == wire::status::kVideoStarted}});
    }
    return out;
}

nlohmann::json ReportRun::json(const Ending& ending, nlohmann::json arena) const {
    using nlohmann::json;
    const std::vector<std::size_t> bots = driven();
    // The row budget is shared among the driven bots, since each repeats every shown row: 12000
    // rows for 3 bots allow 4000 each. The max() avoids dividing by zero when no bot was driven.
    const Shown shown = shownRows(budget_.botRows / std::max<std::size_t>(1, bots.size()));
    // These are parallel columns: entry k of each belongs to shown row k, and the bots' columns
    // below follow the same order.
    json cycle = json::array(), t = json::array(), rtt = json::array(), ballX = json::array(), ballY = json::array();
    for (const Row* row : shown.rows) {
        cycle.push_back(row->cycle);
        // A row exists only after add() has set firstTimeNs_, so it can be read here without a
        // check.
        t.push_back(milliseconds(static_cast<std::int64_t>(row->timeNs - *firstTimeNs_)));
        // Whole microseconds, so 2345678 ns gives 2346.
        rtt.push_back(row->roundTripNs < 0 ? -1 : std::llround(static_cast<double>(row->roundTripNs) / 1e3));
        ballX.push_back(row->reply.ballX);
        ballY.push_back(row->reply.ballY);
    }
    json botsJson = json::array();
    for (std::size_t b : bots) {
        json x = json::array(), y = json::array(), heading = json::array(), drive = json::array();
        std::array<json, wire::kSensorCount> sensors;
        for (json& s : sensors) s = json::array();
        for (const Row* row : shown.rows) {
            const wire::BotRecord& bot = row->reply.bots[b];
            x.push_back(bot.x);
            y.push_back(bot.y);
            heading.push_back(milliradians(bot.angle));
            for (std::size_t s = 0; s < wire::kSensorCount; ++s) sensors[s].push_back(colourValue(bot.sensors[s]));
            // A missing command is -1, which no drive byte can be, so it stays distinct from a
            // byte of 0.
            drive.push_back(row->command ? int{row->command->driveBytes[b]} : -1);
        }
        botsJson.push_back(
            {{"bot", b}, {"x", x}, {"y", y}, {"heading", heading}, {"sensors", sensors}, {"drive", drive}});
    }
    json others = json::array();
    std::size_t movesShown = 0, movesAll = 0;
    for (std::size_t b = 0; b < wire::kBotCount; ++b) {
        // The remaining bots get only their moves, which cost far less than a full column per row.
        if (std::find(bots.begin(), bots.end(), b) != bots.end()) continue;
        std::size_t moved = 0;
        json botMoves = moves(shown, b, moved);
        movesShown += botMoves.size();
        movesAll += moved;
        others.push_back({{"bot", b}, {"moves", std::move(botMoves)}});
    }
    // Stays null when no frame was decoded, even if a video set-up came.
    json video = nullptr;
    if (video_.framesDecoded() > 0) {
        json frames = json::array();
        for (const auto& frame : video_.frames())
            frames.push_back({{"cycle", frame.value.cycle}, {"png", dataUri(frame.value.png)}});
        video = {{"width", video_.width()},   {"height", video_.height()}, {"decoded", video_.framesDecoded()},
                 {"stride", video_.stride()}, {"frames", frames},          {"notes", video_.notes()}};
    }
    const auto part = [](std::size_t shownCount, std::size_t all) { return json{{"shown", shownCount}, {"of", all}}; };
    const bool referee = login_ && wire::isRefereeLogin(*login_);
    // An unknown dropped count is written as null, so that it differs from a known count of 0. The
    // count under cycles covers every reply that made a row, including those thinned out.
    return {{"file", ending.file},
            {"team", login_ ? std::string(wire::fieldText(login_->teamName)) : ""},
            {"student", login_ ? std::string(wire::fieldText(login_->studentNumber)) : ""},
            {"referee", referee},
            {"startMs", firstTimeNs_ ? *firstTimeNs_ / 1'000'000 : 0},
            {"damage", ending.damage},
            {"dropped", ending.dropped ? json(*ending.dropped) : json(nullptr)},
            {"cycles", rowCount_},
            {"rows", {{"cycle", cycle}, {"t", t}, {"rtt", rtt}, {"ballX", ballX}, {"ballY", ballY}}},
            {"bots", botsJson},
            {"others", others},
            {"events", events(shown)},
            {"thinned",
             {{"cycles", part(shown.rows.size(), rowCount_)},
              {"events", part(events_.kept().size(), eventCount_)},
              {"moves", part(movesShown, movesAll)}}},
            {"video", video},
            {"arena", std::move(arena)}};
}
