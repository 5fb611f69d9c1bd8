/*
 * Pairs each recorded command with the reply of its cycle and prints them as one line or row. A
 * command waits in pending_ until its reply, another command or a reply of a different cycle
 * arrives, so packets must be added in recorded order and finish called after the last, or a final
 * unanswered command is lost. The format matters only when printing; the packet checks are the
 * same for all three.
 */
#include "tools/dump/cycle_printer.h"

#include <cinttypes>
#include <ctime>

#include "protocol/names.h"
#include "protocol/printable.h"
#include "protocol/reply_framer.h"

namespace {

// "2026-12-15 22:04:05.123456" in UTC.
std::string timeText(std::uint64_t timeNs) {
    const std::time_t seconds = static_cast<std::time_t>(timeNs / 1'000'000'000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    const std::size_t used = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    // Microseconds are cut off, not rounded: 1'123'456'789 ns is second 1 with ".123456". The text
    // goes in at the offset strftime returned, over its terminating zero.
    std::snprintf(text + used, sizeof text - used, ".%06" PRIu64, timeNs % 1'000'000'000 / 1000);
    return text;
}

}  // namespace

CyclePrinter::CyclePrinter(std::FILE* out, Format format) : out_(out), format_(format) {
    // The header is written on construction, so a recording without cycles still gives a valid
    // table. Its columns must match printCsv in number and order; the eight drive names are fixed
    // here while printCsv writes kBotCount values, so the two agree only for eight bots.
    if (format_ != Format::csv) return;
    std::fputs("time_ns,cycle,drive0,drive1,drive2,drive3,drive4,drive5,drive6,drive7,request,request_name,status,"
               "status_name,type,length",
               out_);
    for (std::size_t b = 0; b < wire::kBotCount; ++b) {
        std::fprintf(out_, ",bot%zu_x,bot%zu_y,bot%zu_angle", b, b, b);
        for (std::size_t s = 0; s < wire::kSensorCount; ++s) std::fprintf(out_, ",bot%zu_sensor%zu", b, s);
    }
    std::fputs(",ball_x,ball_y\n", out_);
}

// A rejected packet prints nothing and leaves pending_ as it was, so finish can still print the
// command before the damage.
bool CyclePrinter::add(const recording::Packet& packet, std::string& error) {
    const std::size_t size = packet.bytes.size();
    // Tested before the cycle number, because that number counts from before the recording and
    // says nothing about the packet's place in this one.
    if (packet.origin == recording::Origin::carriedOver) {
        if (packet.direction != recording::Direction::toClient || !wire::isWholeReply(packet.bytes.data(), size)) {
            error = "a carried-over packet that is no reply";
            return false;
        }
        printCarriedOver(packet);
        return true;
    }
    // Cycle 0 is the handshake. Each direction has one exact size, which the readers in
    // printHandshake rely on.
    if (packet.cycle == 0) {
        const std::size_t expected =
            packet.direction == recording::Direction::toClient ? wire::kGreetingSize : wire::kLoginSize;
        if (size != expected) {
            error = "a handshake packet of " + std::to_string(size) + " bytes";
            return false;
        }
        printHandshake(packet);
        return true;
    }
    if (packet.direction == recording::Direction::toServer) {
        if (size != wire::kCommandSize) {
            error = "cycle " + std::to_string(packet.cycle) + ": a command of " + std::to_string(size) + " bytes";
            return false;
        }
        // An earlier command still waiting got no reply; it is printed now, before the assignment
        // below would overwrite it.
        finish();
        pending_ = Pending{packet.cycle, packet.timeNs, wire::readCommand(packet.bytes.data())};
        return true;
    }
    if (!wire::isWholeReply(packet.bytes.data(), size)) {
        error = "cycle " + std::to_string(packet.cycle) + ": a reply of " + std::to_string(size) + " bytes";
        return false;
    }
    const wire::ReplyHeader reply = wire::readReplyHeader(packet.bytes.data());
    // With command 7 waiting, reply 7 completes the line under the command's time. Reply 8 instead
    // prints cycle 7 as "(no reply)" and then cycle 8 as "(command not recorded)" under the
    // reply's own time.
    if (pending_ && pending_->cycle == packet.cycle) {
        printCycle(packet.cycle, pending_->timeNs, &pending_->command, &reply);
        pending_.reset();
    } else {
        finish();  // its command was dropped by the recorder
        printCycle(packet.cycle, packet.timeNs, nullptr, &reply);
    }
    return true;
}

// Clearing pending_ makes a second call harmless, and add can use this at any point to flush.
void CyclePrinter::finish() {
    if (!pending_) return;
    printCycle(pending_->cycle, pending_->timeNs, &pending_->command, nullptr);
    pending_.reset();
}

// A reply from before the recording began (the video set-up then in force):
// no cycle of this recording, so no row of the CSV.
void CyclePrinter::printCarriedOver(const recording::Packet& packet) {
    if (format_ != Format::text) return;
    std::fprintf(out_, "%s carried over from cycle %" PRIu64 " before the recording:", timeText(packet.timeNs).c_str(),
                 packet.cycle);
    const std::optional<wire::VideoSetup> setup = wire::readVideoSetup(packet.bytes.data(), packet.bytes.size());
    // A readable size is not enough: the type byte must name a set-up too, otherwise just the type
    // number is printed.
    if (setup && packet.bytes[wire::kReplyTypeOffset] == wire::kTypeVideoSetup)
        std::fprintf(out_, " video set-up %dx%d\n", setup->width, setup->height);
    else std::fprintf(out_, " reply type %u\n", packet.bytes[wire::kReplyTypeOffset]);
}

void CyclePrinter::printHandshake(const recording::Packet& packet) {
    if (format_ != Format::text) return;
    if (packet.direction == recording::Direction::toClient) {
        const wire::Greeting greeting = wire::readGreeting(packet.bytes.data());
        // A greeting that fails its check is noted on the line but does not stop the run.
        std::fprintf(out_, "%s greeting version %u%s\n", timeText(packet.timeNs).c_str(), greeting.version,
                     wire::checkGreeting(packet.bytes.data(), packet.bytes.size()) == wire::GreetingFault::none
                         ? ""
                         : " (not a bot server's)");
        return;
    }
    const wire::Login login = wire::readLogin(packet.bytes.data());
    const std::string team = quotedPrintable(wire::fieldText(login.teamName));
    const std::string student = quotedPrintable(wire::fieldText(login.studentNumber));
    std::fprintf(out_, "%s login team %s student %s%s\n", timeText(packet.timeNs).c_str(), team.c_str(),
                 student.c_str(), wire::isRefereeLogin(login) ? " (referee)" : "");
}

void CyclePrinter::printCycle(std::uint64_t cycle, std::uint64_t timeNs, const wire::Command* command,
                              const wire::ReplyHeader* reply) {
    // Counted in quiet mode as well, so the total does not depend on the format. A command without
    // a reply counts as a cycle, and so does a reply without a command; handshake and carried-over
    // packets do not.
    ++cycles_;
    if (format_ == Format::csv) printCsv(cycle, timeNs, command, reply);
    else if (format_ == Format::text) printText(cycle, timeNs, command, reply);
}

namespace {

// A sensor colour as people write it: #RRGGBB.
std::string colourText(const std::uint8_t* rgb) {
    // Room for '#', six hex digits and the terminating zero: 255, 128, 0 gives "#FF8000".
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return text;
}

}  // namespace

// Either command or reply may be null, but not both: a missing command leaves a note in its place,
// a missing reply ends the line early.
void CyclePrinter::printText(std::uint64_t cycle, std::uint64_t timeNs, const wire::Command* command,
                             const wire::ReplyHeader* reply) {
    std::fprintf(out_, "%s cycle %" PRIu64, timeText(timeNs).c_str(), cycle);
    if (command) {
        std::fputs(" drive", out_);
        for (const std::uint8_t byte : command->driveBytes) std::fprintf(out_, " %02X", byte);
        std::fprintf(out_, " request %s", wire::requestName(command->requestCode).c_str());
    } else {
        std::fputs(" (command not recorded)", out_);
    }
    if (!reply) {
        std::fputs(" (no reply)\n", out_);
        return;
    }
    std::fprintf(out_, " status %s type %u length %u", wire::statusName(reply->status), reply->type, reply->length);
    for (std::size_t b = 0; b < wire::kBotCount; ++b) {
        const wire::BotRecord& bot = reply->bots[b];
        std::fprintf(out_, " bot%zu %d,%d,%.3f", b, bot.x, bot.y, static_cast<double>(bot.angle));
        for (const auto& sensor : bot.sensors) std::fprintf(out_, " %s", colourText(sensor).c_str());
    }
    std::fprintf(out_, " ball %d,%d\n", reply->ballX, reply->ballY);
}

// Each row has the header's full number of columns; what was not recorded becomes empty fields.
// Names are written without quotes, so they must not contain a comma.
void CyclePrinter::printCsv(std::uint64_t cycle, std::uint64_t timeNs, const wire::Command* command,
                            const wire::ReplyHeader* reply) {
    std::fprintf(out_, "%" PRIu64 ",%" PRIu64, timeNs, cycle);
    for (std::size_t b = 0; b < wire::kBotCount; ++b) {
        if (command) std::fprintf(out_, ",%u", command->driveBytes[b]);
        else std::fputc(',', out_);
    }
    if (command) std::fprintf(out_, ",%u,%s", command->requestCode, wire::requestName(command->requestCode).c_str());
    else std::fputs(",,", out_);
    if (!reply) {
        std::fputs(",,,,", out_);
        // One comma for each empty field: x, y, angle and the sensors of every bot, plus two for
        // the ball. Eight bots with three sensors each would need (3 + 3) * 8 + 2 = 50. The four
        // before the loop stand for status, its name, type and length.
        for (std::size_t i = 0; i < (3 + wire::kSensorCount) * wire::kBotCount + 2; ++i) std::fputc(',', out_);
        std::fputc('\n', out_);
        return;
    }
    std::fprintf(out_, ",%u,%s,%u,%u", reply->status, wire::statusName(reply->status), reply->type, reply->length);
    for (const wire::BotRecord& bot : reply->bots) {
        // Six significant digits here, against three decimals in the text format.
        std::fprintf(out_, ",%d,%d,%.6g", bot.x, bot.y, static_cast<double>(bot.angle));
        for (const auto& sensor : bot.sensors) std::fprintf(out_, ",%s", colourText(sensor).c_str());
    }
    std::fprintf(out_, ",%d,%d\n", reply->ballX, reply->ballY);
}
