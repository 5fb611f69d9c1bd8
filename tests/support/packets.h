// Builders for the server's packets, so tests say what a packet means rather
// than spelling its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/wire.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// A well-formed greeting (length 20, the tag, version 2).
Bytes greeting();

// One bot's state inside a reply.
struct BotState {
    std::int32_t x = 0;
    std::int32_t y = 0;
    float angle = 0.0f;
    std::uint8_t sensors[wire::kSensorCount][3] = {};  // red, green, blue
};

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

// A client's command packet as received by a server.
struct Command {
    std::uint16_t length = 0;
    std::uint8_t driveBytes[wire::kBotCount] = {};
    std::uint8_t requestCode = 0;
    std::uint8_t reserved = 0;
};
Command parseCommand(const Bytes& bytes);

// A client's login as received by a server.
struct Login {
    std::uint16_t length = 0;
    Bytes teamName;       // all 32 bytes of the field
    Bytes studentNumber;  // all 32 bytes of the field
};
Login parseLogin(const Bytes& bytes);

// A 32-byte text field holding text, as a login carries it.
Bytes textField(const std::string& text);

}  // namespace testing_support
