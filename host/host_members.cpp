// The host's members over the link's C functions: each narrows its int
// arguments to the function's parameter types and returns its result.
#include <botlink/botlink.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/vex_bot_library.h"
#include "host/video_window.h"

namespace {

struct FreeDeleter {
    void operator()(wchar_t* p) const { std::free(p); }
};
using WideText = std::unique_ptr<wchar_t, FreeDeleter>;

// The text in the current locale's wide form; null when out of memory.
WideText widen(const char* text) {
    std::size_t length = std::strlen(text);
    WideText wide(static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t))));
    if (!wide) return wide;
    if (std::mbstowcs(wide.get(), text, length + 1) == static_cast<std::size_t>(-1)) {
        // An invalid sequence leaves the buffer undefined: keep the ASCII
        // characters and mark the others, as Connect does for its own misfits.
        for (std::size_t i = 0; i <= length; ++i) {
            auto byte = static_cast<unsigned char>(text[i]);
            wide.get()[i] = byte < 0x80 ? static_cast<wchar_t>(byte) : L'?';
        }
    }
    return wide;
}

std::uint8_t low8(int value) { return static_cast<std::uint8_t>(value); }
std::int8_t signedLow8(int value) { return static_cast<std::int8_t>(value); }
std::uint16_t low16(int value) { return static_cast<std::uint16_t>(value); }

std::uint32_t sensorValue(int bot, int sensor) { return GetPhotoSensorValue(low8(bot), low8(sensor)); }

constexpr std::uint8_t kConnectReserved = 108;

// A failed connect's message box says only that it failed; the console says
// why, for whoever has to make it work.
void reportConnectFailure(const char* host, int port, int result) {
    char detail[BOT_DETAIL_CAPACITY] = "";
    BotLastErrorDetail(detail, sizeof detail);
    std::fprintf(stderr, "connecting to %s:%d failed: %s (code %d)%s%s\n", host, port,
                 BotResultText(static_cast<ResultCode>(result)), result, *detail != '\0' ? ": " : "", detail);
}

}  // namespace

int VexBotLibrary::ConnectToServer(const char* host, int port, const char* studentNumber) {
    WideText wideHost = widen(host);
    WideText wideTeam = widen("Teamname");
    WideText wideStudent = widen(studentNumber);
    if (!wideHost || !wideTeam || !wideStudent) return -1;
    auto result =
        static_cast<int>(Connect(wideTeam.get(), wideStudent.get(), wideHost.get(), low16(port), kConnectReserved));
    if (result != BOT_SUCCESS) reportConnectFailure(host, port, result);
    if (result == BOT_SUCCESS && video_) video_->forgetStream();  // a new link sends no video yet
    return result;
}

int VexBotLibrary::RequestBotControl(int bot) { return static_cast<int>(RequestBot(low8(bot))); }

int VexBotLibrary::ReleaseBotControl(int bot) { return static_cast<int>(ReleaseBot(low8(bot))); }

int VexBotLibrary::DriveBot(int bot, int first, int second) {
    return static_cast<int>(Drive(low8(bot), signedLow8(second), signedLow8(first)));
}

std::int32_t VexBotLibrary::GetBotX(int bot) { return GetXPos(low16(bot)); }
std::int32_t VexBotLibrary::GetBotY(int bot) { return GetYPos(low16(bot)); }
float VexBotLibrary::GetBotAngle(int bot) { return GetAngle(low16(bot)); }

int VexBotLibrary::GetSensorRed(int bot, int sensor) {
    return static_cast<int>((sensorValue(bot, sensor) >> 24) & 0xFF);
}
int VexBotLibrary::GetSensorGreen(int bot, int sensor) {
    return static_cast<int>((sensorValue(bot, sensor) >> 16) & 0xFF);
}
int VexBotLibrary::GetSensorBlue(int bot, int sensor) {
    return static_cast<int>((sensorValue(bot, sensor) >> 8) & 0xFF);
}
