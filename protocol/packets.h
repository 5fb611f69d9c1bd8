// Every packet of the conversation, read and written in one place for both
// ends: the link and botsim, the recorder and the dump tool, the tests. The
// structs hold the decoded fields; the functions turn them into the bytes on
// the wire and back. Readers take exactly the packet's size of bytes and
// trust nothing in them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/wire.h"

namespace wire {

// kMagic and 0 bytes after it.
constexpr std::array<char, kGreetingMagicSize> serverMagic() {
    std::array<char, kGreetingMagicSize> magic{};
    for (std::size_t i = 0; i + 1 < sizeof kMagic; ++i) magic[i] = kMagic[i];
    return magic;
}

struct Greeting {
    std::uint16_t length = kGreetingSize;
    std::array<char, kGreetingMagicSize> magic = serverMagic();
    std::uint16_t version = kProtocolVersion;
};
void writeGreeting(std::uint8_t* out, const Greeting& greeting = {});  // kGreetingSize bytes
Greeting readGreeting(const std::uint8_t* in);                         // kGreetingSize bytes

// What is wrong with a greeting of `received` bytes at in (kGreetingSize
// bytes readable), in the order the client checks.
enum class GreetingFault { none, lengthMismatch, wrongMagic, wrongVersion };
GreetingFault checkGreeting(const std::uint8_t* in, std::size_t received);

using TextField = std::array<std::uint8_t, kTextFieldSize>;
// The text cut after kTextFieldSize bytes and padded with 0 bytes.
TextField textField(std::string_view text);
// The text up to the first 0 byte, or the whole field when it has none.
std::string_view fieldText(const TextField& field);

struct Login {
    std::uint16_t length = kLoginSize;
    TextField teamName{};
    TextField studentNumber{};
};
Login makeLogin(std::string_view teamName, std::string_view studentNumber);
// A referee logs in with no team name and the student number "Referee".
bool isRefereeLogin(const Login& login);
void writeLogin(std::uint8_t* out, const Login& login);  // kLoginSize bytes
Login readLogin(const std::uint8_t* in);                 // kLoginSize bytes

struct Command {
    std::uint16_t length = kCommandSize;
    std::array<std::uint8_t, kBotCount> driveBytes{};
    std::uint8_t requestCode = kRequestNone;
    std::uint8_t reserved = 0;
};
void writeCommand(std::uint8_t* out, const Command& command);  // kCommandSize bytes
Command readCommand(const std::uint8_t* in);                   // kCommandSize bytes

struct BotRecord {
    std::int32_t x = 0;
    std::int32_t y = 0;
    float angle = 0.0f;
    std::uint8_t sensors[kSensorCount][3] = {};  // red, green, blue
};

// The fixed part of every reply.
struct ReplyHeader {
    std::uint16_t length = kReplyFixedSize;
    std::uint8_t status = status::kNone;
    std::uint8_t type = 0;
    std::array<BotRecord, kBotCount> bots{};
    std::int32_t ballX = 0;
    std::int32_t ballY = 0;
};
void writeReplyHeader(std::uint8_t* out, const ReplyHeader& header);  // kReplyFixedSize bytes; reserved bytes 0
ReplyHeader readReplyHeader(const std::uint8_t* in);                  // kReplyFixedSize bytes
// A whole reply: the fixed part, its length counting the payload, then the
// payloadSize bytes at payload (kReplyFixedSize + payloadSize bytes).
void writeReply(std::uint8_t* out, ReplyHeader header, const std::uint8_t* payload, std::size_t payloadSize);

// A reply length the client accepts: the fixed part and at most kMaxPayload more.
constexpr bool validReplyLength(std::size_t length) { return length >= kReplyFixedSize && length <= kReplyMaxSize; }

// The payload of a type-2 reply.
struct VideoSetup {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
constexpr std::size_t kVideoSetupSize = 8;
void writeVideoSetup(std::uint8_t* payload, const VideoSetup& setup);  // kVideoSetupSize bytes
// The set-up in a reply of replyLength bytes; nothing when it is too short to hold one.
std::optional<VideoSetup> readVideoSetup(const std::uint8_t* reply, std::size_t replyLength);

// Video chunks: a compressed frame travels in the payloads of successive
// type-1 replies. A full chunk (a reply of kReplyMaxSize bytes) promises more;
// any shorter one, even empty, ends the frame.
constexpr bool chunkEndsFrame(std::size_t replyLength) { return replyLength != kReplyMaxSize; }

// Splits one compressed frame into chunks, the sending side of the above.
class FrameChunker {
public:
    // Starts a frame; its bytes must stay valid until the last chunk is taken.
    void start(const std::uint8_t* frame, std::size_t size);
    bool inFrame() const { return inFrame_; }
    // Copies the next chunk to out (room for kMaxPayload bytes) and returns
    // its size; after the chunk that ends the frame, inFrame() is false.
    std::size_t next(std::uint8_t* out);

private:
    const std::uint8_t* frame_ = nullptr;  // null for an empty frame
    std::size_t size_ = 0;
    std::size_t sent_ = 0;
    bool inFrame_ = false;
};

}  // namespace wire
