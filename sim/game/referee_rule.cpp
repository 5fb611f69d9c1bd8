/*
 * Decides from a peer's address whether it may be referee: from() builds the rule from text, and
 * allows() applies it.
 */
#include "sim/game/referee_rule.h"

#include <cstring>
#include <stdexcept>

#include "net/socket.h"

namespace {

bool loopback(std::uint32_t address) {
    unsigned char bytes[4];
    // Copying the bytes keeps their order in memory, so the test works on machines of either byte
    // order and takes in all of 127.x.x.x.
    std::memcpy(bytes, &address, sizeof bytes);  // network byte order: the first part first
    return bytes[0] == 127;
}

}  // namespace

RefereeRule RefereeRule::from(const std::string& text) {
    RefereeRule rule;
    if (text == "any") {
        rule.kind_ = Kind::Any;
        return rule;
    }
    if (!net::parseDottedIPv4(text.c_str(), rule.address_))
        throw std::invalid_argument("not a dotted IPv4 address nor \"any\": " + text);
    rule.kind_ = Kind::One;
    return rule;
}

bool RefereeRule::allows(const std::string& address) const {
    if (kind_ == Kind::Any) return true;
    std::uint32_t peer = 0;
    if (!net::parseDottedIPv4(address.substr(0, address.find(':')).c_str(), peer)) return false;
    return kind_ == Kind::Loopback ? loopback(peer) : peer == address_;
}

std::string RefereeRule::describe() const {
    switch (kind_) {
    case Kind::Loopback: return "loopback addresses";
    case Kind::Any: return "any address";
    case Kind::One: break;
    }
    unsigned char bytes[4];
    std::memcpy(bytes, &address_, sizeof bytes);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}
