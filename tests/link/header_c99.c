/* The public header is usable from C99. */
#include "botlink/botlink.h"

/* The exact pointer type makes the compiler check the whole signature. */
ResultCode (*const connectFunction)(const wchar_t*, const wchar_t*, const wchar_t*, uint16_t, uint8_t) = Connect;
ResultCode (*const waitFunction)(uint64_t, uint32_t, uint64_t*) = WaitForCycle;
const BotLinkInfo emptyLinkInfo = {sizeof(BotLinkInfo), 0, 0, 0, 0, BOT_SUCCESS, 0, 0, 0, "", 0, BOT_SUCCESS, 0, 0, ""};
/* C needs constant expressions as bounds here, so const variables wouldn't do. */
const int botArray[BOT_COUNT][BOT_SENSOR_COUNT] = {{0}};
