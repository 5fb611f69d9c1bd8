// Who may log in as referee. A login carries no secret, so the address a
// connection comes from decides: by default only the machine itself. A
// referee login from elsewhere is served as an ordinary client.
#pragma once

#include <cstdint>
#include <string>

class RefereeRule {
public:
    RefereeRule() = default;  // loopback addresses only
    // From "any" or one dotted IPv4 address, as after --referee-from;
    // throws std::invalid_argument.
    static RefereeRule from(const std::string& text);

    // address: a peer's dotted IPv4 address, with or without ":port".
    bool allows(const std::string& address) const;
    // For the log: "loopback addresses", "10.0.0.5", "any address".
    std::string describe() const;

private:
    enum class Kind { Loopback, One, Any };
    Kind kind_ = Kind::Loopback;
    std::uint32_t address_ = 0;  // Kind::One, in network byte order
};
