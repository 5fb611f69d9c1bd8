/*
 * Converts between packet structs and their bytes on the wire, and cuts compressed frames into
 * payloads. Each read function mirrors a write function through the same offsets, so a layout
 * change must reach both. The functions work on raw pointers without a buffer size, so the caller
 * provides the room. Lengths are decoded as received; checkGreeting() is the one that compares its
 * packet's length field with the bytes received.
 */
#include "protocol/packets.h"

#include <algorithm>
#include <cstring>

namespace wire {

void writeGreeting(std::uint8_t* out, const Greeting& greeting) {
    storeU16(out, greeting.length);
    std::memcpy(out + kGreetingMagicOffset, greeting.magic.data(), kGreetingMagicSize);
    storeU16(out + kGreetingVersionOffset, greeting.version);
}

Greeting readGreeting(const std::uint8_t* in) {
    Greeting greeting;
    greeting.length = loadU16(in);
    std::memcpy(greeting.magic.data(), in + kGreetingMagicOffset, kGreetingMagicSize);
    greeting.version = loadU16(in + kGreetingVersionOffset);
    return greeting;
}

// The greeting is decoded before received is looked at, so the whole packet size must be readable
// even when fewer bytes arrived. The first mismatch wins: a wrong length hides a wrong magic or
// version.
GreetingFault checkGreeting(const std::uint8_t* in, std::size_t received) {
    const Greeting greeting = readGreeting(in);
    if (greeting.length != received) return GreetingFault::lengthMismatch;
    // Only the first kMagicCompared bytes decide; differences after them are accepted.
    if (std::memcmp(greeting.magic.data(), kMagic, kMagicCompared) != 0) return GreetingFault::wrongMagic;
    if (greeting.version != kProtocolVersion) return GreetingFault::wrongVersion;
    return GreetingFault::none;
}

TextField textField(std::string_view text) {
    TextField field{};
    // The field starts zeroed, so a short text is padded already. A text that fills it leaves no 0
    // byte at the end, which fieldText() allows for.
    std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
    return field;
}

// The view points into field and must not outlive it.
std::string_view fieldText(const TextField& field) {
    const auto end = std::find(field.begin(), field.end(), 0);
    return {reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(end - field.begin())};
}

Login makeLogin(std::string_view teamName, std::string_view studentNumber) {
    Login login;
    login.teamName = textField(teamName);
    login.studentNumber = textField(studentNumber);
    return login;
}

bool isRefereeLogin(const Login& login) {
    // One 0 byte at the start makes the team name empty, whatever follows it. The student number
    // must match exactly, including case.
    return login.teamName[0] == 0 && fieldText(login.studentNumber) == "Referee";
}

void writeLogin(std::uint8_t* out, const Login& login) {
    storeU16(out, login.length);
    std::copy(login.teamName.begin(), login.teamName.end(), out + kLoginTeamOffset);
    std::copy(login.studentNumber.begin(), login.studentNumber.end(), out + kLoginStudentOffset);
}

Login readLogin(const std::uint8_t* in) {
    Login login;
    login.length = loadU16(in);
    std::copy_n(in + kLoginTeamOffset, kTextFieldSize, login.teamName.begin());
    std::copy_n(in + kLoginStudentOffset, kTextFieldSize, login.studentNumber.begin());
    return login;
}

void writeCommand(std::uint8_t* out, const Command& command) {
    storeU16(out, command.length);
    std::copy(command.driveBytes.begin(), command.driveBytes.end(), out + kCommandDriveOffset);
    out[kCommandRequestOffset] = command.requestCode;
    out[kCommandReservedOffset] = command.reserved;
}

Command readCommand(const std::uint8_t* in) {
    Command command;
    command.length = loadU16(in);
    std::copy_n(in + kCommandDriveOffset, kBotCount, command.driveBytes.begin());
    command.requestCode = in[kCommandRequestOffset];
    command.reserved = in[kCommandReservedOffset];
    return command;
}

void writeReplyHeader(std::uint8_t* out, const ReplyHeader& header) {
    storeU16(out, header.length);
    out[kReplyStatusOffset] = header.status;
    out[kReplyTypeOffset] = header.type;
    for (std::size_t b = 0; b < kBotCount; ++b) {
        const BotRecord& bot = header.bots[b];
        std::uint8_t* record = out + botRecordOffset(b);
        storeI32(record + kBotXOffset, bot.x);
        storeI32(record + kBotYOffset, bot.y);
        storeF32(record + kBotAngleOffset, bot.angle);
        std::memcpy(record + kBotSensorsOffset, bot.sensors, sizeof bot.sensors);
        // Clears the rest of the record, so old contents of the output buffer don't go out with
        // it.
        std::fill(record + kBotSensorsOffset + sizeof bot.sensors, record + kBotRecordSize, 0);
    }
    storeI32(out + kReplyBallXOffset, header.ballX);
    storeI32(out + kReplyBallYOffset, header.ballY);
}

ReplyHeader readReplyHeader(const std::uint8_t* in) {
    ReplyHeader header;
    header.length = loadU16(in);
    header.status = in[kReplyStatusOffset];
    header.type = in[kReplyTypeOffset];
    for (std::size_t b = 0; b < kBotCount; ++b) {
        BotRecord& bot = header.bots[b];
        const std::uint8_t* record = in + botRecordOffset(b);
        bot.x = loadI32(record + kBotXOffset);
        bot.y = loadI32(record + kBotYOffset);
        bot.angle = loadF32(record + kBotAngleOffset);
        std::memcpy(bot.sensors, record + kBotSensorsOffset, sizeof bot.sensors);
    }
    header.ballX = loadI32(in + kReplyBallXOffset);
    header.ballY = loadI32(in + kReplyBallYOffset);
    return header;
}

// The header is taken by value, so setting its length leaves the caller's copy alone. The length
// field has 16 bits, so the fixed part and payload together must fit in them.
void writeReply(std::uint8_t* out, ReplyHeader header, const std::uint8_t* payload, std::size_t payloadSize) {
    header.length = static_cast<std::uint16_t>(kReplyFixedSize + payloadSize);
    writeReplyHeader(out, header);
    // The check lets payload be null when there is nothing to copy, since memcpy needs valid
    // pointers even for 0 bytes.
    if (payloadSize > 0) std::memcpy(out + kReplyPayloadOffset, payload, payloadSize);
}

void writeVideoSetup(std::uint8_t* payload, const VideoSetup& setup) {
    storeI32(payload, setup.width);
    storeI32(payload + 4, setup.height);
}

std::optional<VideoSetup> readVideoSetup(const std::uint8_t* reply, std::size_t replyLength) {
    // Checked before the payload is touched. The reply's type isn't examined here, and width and
    // height come back as sent, even zero or negative.
    if (replyLength < kReplyPayloadOffset + kVideoSetupSize) return std::nullopt;
    const std::uint8_t* payload = reply + kReplyPayloadOffset;
    return VideoSetup{loadI32(payload), loadI32(payload + 4)};
}

// Only the pointer is kept, not a copy. Starting again in the middle of a frame abandons the rest
// of the old one.
void FrameChunker::start(const std::uint8_t* frame, std::size_t size) {
    frame_ = frame;
    size_ = size;
    sent_ = 0;
    inFrame_ = true;
}

std::size_t FrameChunker::next(std::uint8_t* out) {
    const std::size_t length = std::min(kMaxPayload, size_ - sent_);
    if (length > 0) std::memcpy(out, frame_ + sent_, length);
    sent_ += length;
    // Only a short chunk ends the frame. With kMaxPayload + 10 bytes, the calls return kMaxPayload
    // and then 10. With exactly kMaxPayload bytes, the first call leaves inFrame_ true and a
    // second returns 0 to end it; without that empty chunk the receiver would go on collecting.
    if (length < kMaxPayload) inFrame_ = false;
    return length;
}

}  // namespace wire
