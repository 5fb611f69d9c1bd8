// BotLastErrorDetail: a detail per thread, as a failing call's result code is
// its caller's own. It is the one global of the link outside LinkState, and
// per thread by design; a plain array, so nothing must be destroyed at a
// thread's exit.
#include "link/error_detail.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

thread_local char detail[BOT_DETAIL_CAPACITY];

}  // namespace

void setErrorDetail(const std::string& text) {
    const std::size_t length = std::min<std::size_t>(text.size(), BOT_DETAIL_CAPACITY - 1);
    std::memcpy(detail, text.data(), length);
    detail[length] = '\0';
}

void clearErrorDetail() { detail[0] = '\0'; }

ResultCode reportDetail(ResultCode code, const std::string& text) {
    if (code == BOT_SUCCESS) clearErrorDetail();
    else setErrorDetail(text);
    return code;
}

std::string quotedBytes(const std::uint8_t* bytes, std::size_t count) {
    constexpr std::size_t kShown = 24;
    std::string text = "\"";
    for (std::size_t i = 0; i < std::min(count, kShown); ++i) {
        const std::uint8_t byte = bytes[i];
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    text += count > kShown ? "\"..." : "\"";
    return text;
}

std::string peerName(const std::string& host, std::uint32_t address, std::uint16_t port) {
    const auto* octets = reinterpret_cast<const std::uint8_t*>(&address);  // network byte order
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    const std::string portText = ":" + std::to_string(port);
    if (host == dotted) return host + portText;
    return host + portText + " (" + dotted + ")";
}

std::string recordingFailure(const char* path, ResultCode result, int error) {
    if (path == nullptr) return "recording file: no path given";
    const std::string file = std::string("recording file ") + path + ": ";
    if (result == BOT_THREAD_START_FAILED) return file + "its writer thread could not be started";
    // Creating a file fails for want of a directory, not of the file.
    if (error == ENOENT) return file + "no such directory";
    return file + std::generic_category().message(error);
}

extern "C" BOTLINK_API size_t BotLastErrorDetail(char* buffer, size_t capacity) {
    const std::size_t length = std::strlen(detail);
    if (buffer != nullptr && capacity > 0) {
        const std::size_t copied = std::min(length, capacity - 1);
        std::memcpy(buffer, detail, copied);
        buffer[copied] = '\0';
    }
    return length;
}
