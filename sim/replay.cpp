/*
 * Reads a recording into two parallel lists, replies_ and commands_, which serve one entry per
 * client command. load() first sorts the packets into maps by cycle and then copies the unbroken
 * run that starts at the first recorded reply. Irregularities that still leave something to replay
 * become notes; the others throw.
 */
#include "sim/replay.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "protocol/packets.h"
#include "protocol/recording.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// The unique_ptr closes the file on each way out, the throws included.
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
        // The size is tested first, so the length field is read only from a reply whose size was
        // accepted.
        const bool valid = fromServer ? wire::validReplyLength(size) && wire::loadU16(packet.bytes.data()) == size
                                      : size == wire::kCommandSize;
        if (!valid) throw std::runtime_error(path + ": cycle " + std::to_string(packet.cycle) + " holds a malformed packet");
        if (packet.origin == recording::Origin::carriedOver) {
            // A later carried-over reply replaces an earlier one. Carried-over commands are
            // dropped.
            if (fromServer) carriedOver = std::move(packet);
            continue;
        }
        (fromServer ? replies : commands)[packet.cycle] = std::move(packet.bytes);
    }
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
        // An empty command keeps both lists in step. If the recording starts in cycle 40, a
        // client's command 1 gets the carried-over reply and command 2 the reply of cycle 40.
        replay.commands_.emplace_back();
    }
    for (std::uint64_t cycle = first;; ++cycle) {
        const auto reply = replies.find(cycle);
        if (reply == replies.end()) {
            // Tells a gap from the end. With replies 1, 2 and 4 the loop stops at 3 and notes it,
            // as 4 lies beyond; with 1, 2 and 3 it stops at 4 without a note.
            if (replies.upper_bound(cycle) != replies.end())
                replay.notes_.push_back("the reply of cycle " + std::to_string(cycle) +
                                        " was not recorded; replaying the cycles before it");
            break;
        }
        replay.replies_.push_back(std::move(reply->second));
        const auto command = commands.find(cycle);
        // A reply without its command is still served, with an empty command in its place.
        replay.commands_.push_back(command == commands.end() ? std::vector<std::uint8_t>{} : std::move(command->second));
    }
    return replay;
}

// Separates the bytes with blanks: 10 and 255 give "0A FF". The four characters of pair just hold
// a blank, two digits and the closing zero.
std::string hexBytes(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += pair;
    }
    return text;
}
