// BotRecordStart and BotRecordStop, and BOTLINK_RECORD for programs that do
// not call them.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "link/error_detail.h"
#include "link/link_internal.h"
#include "link/link_state.h"
#include "link/recording_file.h"
#include "link/text.h"

namespace {

// A recording still running when the process exits is ended properly; the
// exchange thread may still run then, and record() never waits for the stop.
void stopRecordingAtExit() { linkState().recorder.stop(); }

// The one start behind both entries: path is the file (null: none given),
// shown its name in the detail.
ResultCode startRecording(const std::filesystem::path* path, const char* shown, const char* entry) {
    if (onExchangeThread())
        return reportDetail(BOT_ON_EXCHANGE_THREAD, std::string(entry) + " called in the cycle hook");
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(stopRecordingAtExit); });
    const ResultCode result = linkState().recorder.start(path);
    return reportDetail(result, recordingFailure(shown, result, errno));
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
    if (path == nullptr) return startRecording(nullptr, nullptr, "BotRecordStart");
    const std::filesystem::path file = narrowRecordPath(path);
    return startRecording(&file, path, "BotRecordStart");
}

extern "C" BOTLINK_API ResultCode BotRecordStartW(const wchar_t* path) {
    if (path == nullptr) return startRecording(nullptr, nullptr, "BotRecordStartW");
    const std::filesystem::path file = wideRecordPath(path);
    const std::u8string shown = utf8Text(path);
    return startRecording(&file, reinterpret_cast<const char*>(shown.c_str()), "BotRecordStartW");
}

extern "C" BOTLINK_API void BotRecordStop(void) {
    if (onExchangeThread()) return;
    linkState().recorder.stop();
}
