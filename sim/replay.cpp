#include "sim/replay.h"

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "protocol/packets.h"
#include "protocol/recording.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Replay Replay::load(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot open the recording " + path);
    recording::Reader reader(file.get());
    std::map<std::uint64_t, std::vector<std::uint8_t>> commands, replies;
    recording::Packet packet;
    recording::Reader::Outcome outcome;
    while ((outcome = reader.next(packet)) == recording::Reader::Outcome::packet) {
        if (packet.cycle == 0) continue;
        const std::size_t size = packet.bytes.size();
        const bool fromServer = packet.direction == recording::Direction::toClient;
        const bool valid = fromServer ? wire::validReplyLength(size) && wire::loadU16(packet.bytes.data()) == size
                                      : size == wire::kCommandSize;
        if (!valid) throw std::runtime_error(path + ": cycle " + std::to_string(packet.cycle) + " holds a malformed packet");
        (fromServer ? replies : commands)[packet.cycle] = std::move(packet.bytes);
    }
    Replay replay;
    if (outcome == recording::Reader::Outcome::damaged)
        replay.notes_.push_back(path + ": " + reader.error() + "; replaying the cycles before it");
    for (std::uint64_t cycle = 1;; ++cycle) {
        const auto reply = replies.find(cycle);
        if (reply == replies.end()) {
            if (replies.upper_bound(cycle) != replies.end())
                replay.notes_.push_back("the reply of cycle " + std::to_string(cycle) +
                                        " was not recorded; replaying the cycles before it");
            break;
        }
        replay.replies_.push_back(std::move(reply->second));
        const auto command = commands.find(cycle);
        replay.commands_.push_back(command == commands.end() ? std::vector<std::uint8_t>{} : std::move(command->second));
    }
    if (replay.replies_.empty()) throw std::runtime_error(path + " holds no cycle to replay");
    return replay;
}

std::string hexBytes(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += pair;
    }
    return text;
}
