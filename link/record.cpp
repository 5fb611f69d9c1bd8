// BotRecordStart and BotRecordStop, and BOTLINK_RECORD for programs that do
// not call them.
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "link/link_internal.h"
#include "link/link_state.h"
#include "link/text.h"

namespace {

// A recording still running when the process exits is ended properly; the
// exchange thread may still run then, and record() never waits for the stop.
void stopRecordingAtExit() { linkState().recorder.stop(); }

// The one start behind both entries; the narrow path is in the ANSI code
// page on Windows, the wide one holds any character.
ResultCode startRecording(const std::filesystem::path& path) {
    if (onExchangeThread()) return BOT_ON_EXCHANGE_THREAD;
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(stopRecordingAtExit); });
    return linkState().recorder.start(path);
}

}  // namespace

void startRecordingFromEnvironment() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* path = std::getenv("BOTLINK_RECORD");
        if (path != nullptr && *path != '\0') BotRecordStart(path);
    });
}

extern "C" BOTLINK_API ResultCode BotRecordStart(const char* path) {
    return path == nullptr ? BOT_RECORD_FAILED : startRecording(path);
}

extern "C" BOTLINK_API ResultCode BotRecordStartW(const wchar_t* path) {
    return path == nullptr ? BOT_RECORD_FAILED : startRecording(std::filesystem::path(utf8Text(path)));
}

extern "C" BOTLINK_API void BotRecordStop(void) {
    if (onExchangeThread()) return;
    linkState().recorder.stop();
}
