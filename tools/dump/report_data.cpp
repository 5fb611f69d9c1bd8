#include "tools/dump/report_data.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "protocol/names.h"

extern "C" {
#include <libavutil/base64.h>
}

namespace {

double milliseconds(std::int64_t ns) { return std::round(static_cast<double>(ns) / 1e5) / 10.0; }

// A heading as the page draws it; any float a server sends gives a small number.
long milliradians(float angle) {
    return std::isfinite(angle) ? std::lround(std::remainder(double{angle}, 2.0 * std::numbers::pi) * 1000.0) : 0;
}

int colourValue(const std::uint8_t* rgb) { return rgb[0] << 16 | rgb[1] << 8 | rgb[2]; }

std::string dataUri(const std::vector<std::uint8_t>& png) {
    const std::string head = "data:image/png;base64,";
    std::string text(head.size() + AV_BASE64_SIZE(png.size()), '\0');
    std::copy(head.begin(), head.end(), text.begin());
    av_base64_encode(text.data() + head.size(), static_cast<int>(text.size() - head.size()), png.data(),
                     static_cast<int>(png.size()));
    text.resize(text.size() - 1);  // the encoder's closing 0 byte
    return text;
}

}  // namespace

bool ReportRun::add(const recording::Packet& packet, std::string& error) {
    if (!firstTimeNs_) firstTimeNs_ = packet.timeNs;
    const bool reply = packet.direction == recording::Direction::toClient;
    if (packet.origin == recording::Origin::carriedOver)
        return video_.addReply(packet.bytes.data(), packet.bytes.size(), packet.cycle, error);
    if (packet.cycle == 0) {
        if (!reply) login_ = wire::readLogin(packet.bytes.data());
        return true;
    }
    if (!reply) {
        pending_ = Pending{packet.cycle, packet.timeNs, wire::readCommand(packet.bytes.data())};
        return true;
    }
    takeReply(packet);
    return video_.addReply(packet.bytes.data(), packet.bytes.size(), packet.cycle, error);
}

void ReportRun::takeReply(const recording::Packet& packet) {
    Row row{packet.cycle, packet.timeNs, -1, std::nullopt, 0, wire::readReplyHeader(packet.bytes.data())};
    row.status = row.reply.status;
    if (pending_ && pending_->cycle == packet.cycle) {
        row.command = pending_->command;
        row.roundTripNs = static_cast<std::int64_t>(packet.timeNs - pending_->timeNs);
    }
    pending_.reset();
    const std::uint8_t request = row.command ? row.command->requestCode : wire::kRequestNone;
    if (request >= wire::kRequestBotBase && request < wire::kRequestBotBase + wire::kBotCount &&
        row.status == wire::status::kBotGranted) {
        held_[request - wire::kRequestBotBase] = true;
        everHeld_[request - wire::kRequestBotBase] = true;
    }
    if (request >= wire::kReleaseBotBase && request < wire::kReleaseBotBase + wire::kBotCount &&
        row.status == wire::status::kBotReleased)
        held_[request - wire::kReleaseBotBase] = false;
    rows_.push_back(row);
}

bool ReportRun::hasEvent(const Row& row) const {
    return row.status != wire::status::kNone || (row.command && row.command->requestCode != wire::kRequestNone);
}

// The bots the client held or sent anything but the idle drive byte for.
std::vector<std::size_t> ReportRun::driven() const {
    const std::uint8_t idle = login_ && wire::isRefereeLogin(*login_) ? wire::kRefereeIdle : 0;
    std::vector<std::size_t> bots;
    for (std::size_t b = 0; b < wire::kBotCount; ++b) {
        const bool drove = std::any_of(rows_.begin(), rows_.end(),
                                       [&](const Row& row) { return row.command && row.command->driveBytes[b] != idle; });
        if (everHeld_[b] || drove) bots.push_back(b);
    }
    return bots;
}

std::vector<std::size_t> ReportRun::shownRows(std::size_t limit) const {
    std::size_t events = 0;
    return thinnedRows(rows_.size(), limit, [&](std::size_t i) { return hasEvent(rows_[i]) && events++ < limit; });
}

// Where a bot nobody here drove stood: a row, x, y and heading each time it
// moved (most stand still), thinned evenly when it moved more than kMaxMoves times.
nlohmann::json ReportRun::moves(const std::vector<std::size_t>& shown, std::size_t bot) const {
    std::vector<std::array<long, 4>> moved;
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const wire::BotRecord& record = rows_[shown[k]].reply.bots[bot];
        const std::array<long, 4> at{static_cast<long>(k), record.x, record.y, milliradians(record.angle)};
        if (moved.empty() || !std::equal(at.begin() + 1, at.end(), moved.back().begin() + 1)) moved.push_back(at);
    }
    nlohmann::json out = nlohmann::json::array();
    for (const std::size_t i : thinnedRows(moved.size(), kMaxMoves, [](std::size_t) { return false; })) out.push_back(moved[i]);
    return out;
}

nlohmann::json ReportRun::json(const Ending& ending, nlohmann::json arena) const {
    using nlohmann::json;
    const std::vector<std::size_t> bots = driven();
    const std::vector<std::size_t> shown = shownRows(kMaxBotRows / std::max<std::size_t>(1, bots.size()));
    json cycle = json::array(), t = json::array(), rtt = json::array(), ballX = json::array(), ballY = json::array();
    json events = json::array();
    for (std::size_t i : shown) {
        const Row& row = rows_[i];
        cycle.push_back(row.cycle);
        t.push_back(milliseconds(static_cast<std::int64_t>(row.timeNs - *firstTimeNs_)));
        rtt.push_back(row.roundTripNs < 0 ? -1 : std::llround(static_cast<double>(row.roundTripNs) / 1e3));
        ballX.push_back(row.reply.ballX);
        ballY.push_back(row.reply.ballY);
        if (hasEvent(row))
            events.push_back({{"row", cycle.size() - 1},
                              {"request", row.command ? wire::requestName(row.command->requestCode) : "not recorded"},
                              {"answer", wire::statusName(row.status)},
                              {"granted", row.status == wire::status::kBotGranted ||
                                              row.status == wire::status::kBotReleased ||
                                              row.status == wire::status::kVideoStarted}});
    }
    json botsJson = json::array();
    for (std::size_t b : bots) {
        json x = json::array(), y = json::array(), heading = json::array(), drive = json::array();
        std::array<json, wire::kSensorCount> sensors;
        for (json& s : sensors) s = json::array();
        for (std::size_t i : shown) {
            const wire::BotRecord& bot = rows_[i].reply.bots[b];
            x.push_back(bot.x);
            y.push_back(bot.y);
            heading.push_back(milliradians(bot.angle));
            for (std::size_t s = 0; s < wire::kSensorCount; ++s) sensors[s].push_back(colourValue(bot.sensors[s]));
            drive.push_back(rows_[i].command ? int{rows_[i].command->driveBytes[b]} : -1);
        }
        botsJson.push_back({{"bot", b}, {"x", x}, {"y", y}, {"heading", heading}, {"sensors", sensors}, {"drive", drive}});
    }
    json others = json::array();
    for (std::size_t b = 0; b < wire::kBotCount; ++b) {
        if (std::find(bots.begin(), bots.end(), b) == bots.end()) others.push_back({{"bot", b}, {"moves", moves(shown, b)}});
    }
    json video = nullptr;
    if (video_.framesDecoded() > 0) {
        json frames = json::array();
        for (const auto& frame : video_.frames()) frames.push_back({{"cycle", frame.value.cycle}, {"png", dataUri(frame.value.png)}});
        video = {{"width", video_.width()},   {"height", video_.height()},   {"decoded", video_.framesDecoded()},
                 {"stride", video_.stride()}, {"frames", frames},           {"notes", video_.notes()}};
    }
    const bool referee = login_ && wire::isRefereeLogin(*login_);
    return {{"file", ending.file},
            {"team", login_ ? std::string(wire::fieldText(login_->teamName)) : ""},
            {"student", login_ ? std::string(wire::fieldText(login_->studentNumber)) : ""},
            {"referee", referee},
            {"startMs", firstTimeNs_ ? *firstTimeNs_ / 1'000'000 : 0},
            {"damage", ending.damage},
            {"dropped", ending.dropped ? json(*ending.dropped) : json(nullptr)},
            {"cycles", rows_.size()},
            {"rows", {{"cycle", cycle}, {"t", t}, {"rtt", rtt}, {"ballX", ballX}, {"ballY", ballY}}},
            {"bots", botsJson},
            {"others", others},
            {"events", events},
            {"video", video},
            {"arena", std::move(arena)}};
}
