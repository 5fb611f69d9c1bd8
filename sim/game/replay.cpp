/*
 * Loads a recorded session to be served again and describes how a controller's commands depart
 * from it. load() sorts the packets by cycle into commands and replies, then copies the unbroken
 * run of replies from the first recorded cycle on, each beside its command. Whatever shortens or
 * shifts that run goes into the notes. difference() later compares a command sent with the
 * recorded one.
 */
#include "sim/game/replay.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "protocol/names.h"
#include "protocol/packets.h"
#include "protocol/recording_format.h"
#include "protocol/reply_framer.h"

namespace {

// Lets unique_ptr close the file on every way out of load(), the exceptions included. It does not
// call the deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Replay Replay::load(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot open the recording " + path);
    recording::Reader reader(file.get());
    std::map<std::uint64_t, std::vector<std::uint8_t>> commands, replies;
    std::optional<recording::Packet> carriedOver;  // the video set-up from before the recording began
    recording::Packet packet;
    recording::Reader::Outcome outcome;
    while ((outcome = reader.next(packet)) == recording::Reader::Outcome::packet) {
        if (packet.cycle == 0) continue;
        const std::size_t size = packet.bytes.size();
        const bool fromServer = packet.direction == recording::Direction::toClient;
        // Later code reads these bytes at fixed offsets without checking sizes again, so a packet
        // of the wrong size ends the load here.
        const bool valid = fromServer ? wire::isWholeReply(packet.bytes.data(), size) : size == wire::kCommandSize;
        if (!valid)
            throw std::runtime_error(path + ": cycle " + std::to_string(packet.cycle) + " holds a malformed packet");
        if (packet.origin == recording::Origin::carriedOver) {
            // A later carried-over reply replaces an earlier one, and carried-over commands are
            // dropped.
            if (fromServer) carriedOver = std::move(packet);
            continue;
        }
        (fromServer ? replies : commands)[packet.cycle] = std::move(packet.bytes);
    }
    // Commands alone cannot be served, and replies.begin() below needs at least one entry.
    if (replies.empty()) throw std::runtime_error(path + " holds no cycle to replay");
    Replay replay;
    if (outcome == recording::Reader::Outcome::damaged)
        replay.notes_.push_back(path + ": " + reader.error() + "; replaying the cycles before it");
    // A recording started mid-stream: its replies are served from its first
    // cycle on, after the video set-up it carried over, so that a client can
    // decode the video from the next key frame.
    const std::uint64_t first = replies.begin()->first;
    if (first > 1) replay.notes_.push_back("the recording starts in cycle " + std::to_string(first));
    if (carriedOver) {
        replay.notes_.push_back("the video set-up of cycle " + std::to_string(carriedOver->cycle) +
                                ", from before the recording, is served first");
        replay.replies_.push_back(std::move(carriedOver->bytes));
        // An empty command keeps commands_ in step with replies_; difference() takes it as nothing
        // to compare.
        replay.commands_.emplace_back();
    }
    // Stops at the first missing reply, since the cycles served must follow on from each other.
    // With replies 1, 2, 3 and 5 it keeps 1 to 3 and notes that 4 is missing, because
    // upper_bound(4) still finds 5. After the last reply nothing is found and no note is made.
    for (std::uint64_t cycle = first;; ++cycle) {
        const auto reply = replies.find(cycle);
        if (reply == replies.end()) {
            if (replies.upper_bound(cycle) != replies.end())
                replay.notes_.push_back("the reply of cycle " + std::to_string(cycle) +
                                        " was not recorded; replaying the cycles before it");
            break;
        }
        replay.replies_.push_back(std::move(reply->second));
        const auto command = commands.find(cycle);
        replay.commands_.push_back(command == commands.end() ? std::vector<std::uint8_t>{}
                                                             : std::move(command->second));
    }
    return replay;
}

std::string Replay::difference(std::size_t cycle, const std::uint8_t* sent) const {
    const std::vector<std::uint8_t>& recordedBytes = command(cycle);
    // A recorded command that is not empty has kCommandSize bytes, so sent must hold at least as
    // many. An empty result means equal, or no command recorded for that cycle.
    if (recordedBytes.empty() || std::equal(recordedBytes.begin(), recordedBytes.end(), sent)) return "";
    const wire::Command ours = wire::readCommand(sent);
    const wire::Command theirs = wire::readCommand(recordedBytes.data());
    std::string text;
    if (ours.requestCode == theirs.requestCode) {
        text = "requests equal (\"" + wire::requestName(ours.requestCode) + "\")";
    } else {
        text = "the controller sent request \"" + wire::requestName(ours.requestCode) + "\", the recording has \"" +
               wire::requestName(theirs.requestCode) + "\" (answered \"" +
               wire::statusName(reply(cycle)[wire::kReplyStatusOffset]) + "\")";
    }
    std::string drives;
    char item[48];
    for (std::size_t bot = 0; bot < wire::kBotCount; ++bot) {
        // Only the bots that differ are listed, for example "bot 2 sent 1F, recorded 00", with a
        // comma before each one after the first.
        if (ours.driveBytes[bot] == theirs.driveBytes[bot]) continue;
        std::snprintf(item, sizeof item, "%sbot %zu sent %02X, recorded %02X", drives.empty() ? "" : ", ", bot,
                      ours.driveBytes[bot], theirs.driveBytes[bot]);
        drives += item;
    }
    text += drives.empty() ? "; drive bytes equal" : "; drive bytes differ: " + drives;
    if (ours.length != theirs.length)
        text += "; length field sent " + std::to_string(ours.length) + ", recorded " + std::to_string(theirs.length);
    if (ours.reserved != theirs.reserved) {
        std::snprintf(item, sizeof item, "; reserved byte sent %02X, recorded %02X", ours.reserved, theirs.reserved);
        text += item;
    }
    return text;
}
