/*
 * Decides once per process where libav's log lines go: BOTLINK_LOG is read on the first call only,
 * so changing it later has no effect.
 */
#include "video/libav_log.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace {

extern "C" void dropLogLine(void*, int, const char*, va_list) {}

bool libraryLogEnabled() {
    const char* wanted = std::getenv("BOTLINK_LOG");
    return wanted && std::strcmp(wanted, "1") == 0;
}

}  // namespace

void routeLibavLog() {
    static std::once_flag routed;
    std::call_once(routed, [] { av_log_set_callback(libraryLogEnabled() ? av_log_default_callback : dropLogLine); });
}
