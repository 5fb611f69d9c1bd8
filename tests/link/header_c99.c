/* The public header is usable from C99. */
#include "botlink/botlink.h"

ResultCode (*const connectFunction)(const wchar_t*, const wchar_t*, const wchar_t*, uint16_t, uint8_t) = Connect;
