// Builders for the server's packets, so tests say what a packet means rather
// than spelling its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/packets.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// A well-formed greeting (length 20, the tag, version 2).
Bytes greeting();

// One bot's state inside a reply.
using BotState = wire::BotRecord;

// A reply: the fixed part filled from the fields, then the payload. length is
// the fixed size plus the payload size unless overridden.
struct Reply {
    std::uint8_t status = 0;
    std::uint8_t type = 0;
    BotState bots[wire::kBotCount] = {};
    std::int32_t ballX = 0;
    std::int32_t ballY = 0;
    Bytes payload;
    int lengthOverride = -1;  // writes this value into the length field when >= 0

    Bytes bytes() const;
};

// A video set-up reply (type 2) for a picture of width x height.
Reply videoSetupReply(std::int32_t width, std::int32_t height);

// The type-1 replies that carry one compressed frame: full 10000-byte chunks,
// then the rest, or an empty closing reply when the frame fills whole chunks.
std::vector<Reply> videoChunkReplies(const Bytes& frame);

// A client's command packet and login as received by a server.
using Command = wire::Command;
Command parseCommand(const Bytes& bytes);
using Login = wire::Login;
Login parseLogin(const Bytes& bytes);

// A 32-byte text field holding text, as a login carries it.
using wire::textField;

}  // namespace testing_support
