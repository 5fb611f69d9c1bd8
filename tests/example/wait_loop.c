/* A controller in C written as a loop on WaitForCycle: bot 0 follows the
 * track and stops on the red mark. Graded as it is, in step mode or not.
 * Usage: wait-loop PORT */
#include <botlink/botlink.h>
#include <stdio.h>
#include <stdlib.h>

static int red(uint32_t colour) { return (int)(colour >> 24); }
static int green(uint32_t colour) { return (int)((colour >> 16) & 0xFF); }

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: wait-loop PORT\n");
        return 2;
    }
    ResultCode result = Connect(L"Team", L"1", L"127.0.0.1", (uint16_t)atoi(argv[1]), 0);
    if (result == BOT_SUCCESS) result = RequestBot(0);
    if (result != BOT_SUCCESS) {
        fprintf(stderr, "%s\n", BotResultText(result));
        return 1;
    }
    uint64_t cycle = 0;
    while ((result = WaitForCycle(cycle, 5000, &cycle)) == BOT_SUCCESS) {
        const uint32_t left = GetPhotoSensorValue(0, 0);
        const uint32_t right = GetPhotoSensorValue(0, 1);
        if (red(left) == 255 || red(right) == 255) break;
        Drive(0, green(right) ? 1 : -1, green(left) ? 1 : -1);
    }
    Drive(0, 0, 0);
    /* One more cycle, so that the stop goes out (in step mode the wait sends it). */
    if (result == BOT_SUCCESS) WaitForCycle(cycle, 5000, &cycle);
    CloseConnection();
    return result == BOT_SUCCESS ? 0 : 1;
}
