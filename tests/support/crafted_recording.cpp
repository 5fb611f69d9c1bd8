#include "tests/support/crafted_recording.h"

namespace testing_support {

CraftedRecording::CraftedRecording() : block_(recording::kLargestPacketBlock) {
    const std::size_t size = recording::writeFileHeader(block_.data());
    file_.assign(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(size));
}

void CraftedRecording::add(std::uint64_t timeNs, recording::Direction direction, std::uint64_t cycle,
                           const Bytes& packet, recording::Origin origin) {
    const std::size_t size =
        recording::writePacketBlock(block_.data(), timeNs, direction, cycle, packet.data(), packet.size(), origin);
    file_.insert(file_.end(), block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(size));
}

void CraftedRecording::handshake(std::uint64_t timeNs, const wire::Login& login) {
    Bytes greeting(wire::kGreetingSize);
    wire::writeGreeting(greeting.data());
    add(timeNs, recording::Direction::toClient, 0, greeting);
    Bytes loginBytes(wire::kLoginSize);
    wire::writeLogin(loginBytes.data(), login);
    add(timeNs + 1000, recording::Direction::toServer, 0, loginBytes);
}

void CraftedRecording::exchange(std::uint64_t timeNs, std::uint64_t cycle, const wire::Command& command,
                                const wire::ReplyHeader& reply, std::uint64_t roundTripNs) {
    Bytes commandBytes(wire::kCommandSize);
    wire::writeCommand(commandBytes.data(), command);
    add(timeNs, recording::Direction::toServer, cycle, commandBytes);
    Bytes replyBytes(wire::kReplyFixedSize);
    wire::writeReplyHeader(replyBytes.data(), reply);
    add(timeNs + roundTripNs, recording::Direction::toClient, cycle, replyBytes);
}

}  // namespace testing_support
