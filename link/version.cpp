// BotVersion: the version the library was built as, for a program to compare
// with the header it was compiled against.
#include "botlink/botlink.h"

#define BOT_TEXT_OF(value) #value
#define BOT_TEXT(value) BOT_TEXT_OF(value)

extern "C" BOTLINK_API const char* BotVersion(void) {
    return BOT_TEXT(BOTLINK_VERSION_MAJOR) "." BOT_TEXT(BOTLINK_VERSION_MINOR) "." BOT_TEXT(BOTLINK_VERSION_PATCH);
}
