// BotRecordStart and BotRecordStop, and BOTLINK_RECORD for programs that do
// not call them.
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "link/error_detail.h"
#include "link/link_internal.h"
#include "link/link_state.h"

namespace {

// A recording still running when the process exits is ended properly; the
// exchange thread may still run then, and record() never waits for the stop.
void stopRecordingAtExit() { linkState().recorder.stop(); }

}  // namespace

void startRecordingFromEnvironment() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* path = std::getenv("BOTLINK_RECORD");
        if (path != nullptr && *path != '\0') BotRecordStart(path);
    });
}

extern "C" BOTLINK_API ResultCode BotRecordStart(const char* path) {
    if (onExchangeThread()) return reportDetail(BOT_ON_EXCHANGE_THREAD, "BotRecordStart called in the cycle hook");
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(stopRecordingAtExit); });
    const ResultCode result = linkState().recorder.start(path);
    return reportDetail(result, recordingFailure(path, result, errno));
}

extern "C" BOTLINK_API void BotRecordStop(void) {
    if (onExchangeThread()) return;
    linkState().recorder.stop();
}
