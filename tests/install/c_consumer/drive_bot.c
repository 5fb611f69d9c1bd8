/* A controller built against the installed library through pkg-config:
 * connects to the server on localhost:PORT, takes bot 0 and drives it. */
#include <botlink/botlink.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Exit status tells the caller the outcome: 2 for a wrong argument count, 1 when connecting,
   taking the bot or moving it fails, 0 only if its position changed. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: drive_bot PORT\n", stderr);
        return 2;
    }
    const uint16_t port = (uint16_t)atoi(argv[1]);
    ResultCode result = Connect(L"C consumer", L"1", L"localhost", port, 0);
    if (result != BOT_SUCCESS) {
        fprintf(stderr, "Connect: %u\n", (unsigned)result);
        return 1;
    }
    result = RequestBot(0);
    if (result != BOT_SUCCESS) {
        fprintf(stderr, "RequestBot: %u\n", (unsigned)result);
        return 1;
    }
    /* Read before the first Drive, as the reference for the movement check. */
    const int32_t x = GetXPos(0), y = GetYPos(0);
    Drive(0, 3, 3);
    /* Half a second: 500,000,000 ns, within tv_nsec's limit of 999,999,999. */
    const struct timespec pause = {0, 500 * 1000 * 1000};
    nanosleep(&pause, NULL);
    Drive(0, 0, 0);
    printf("bot 0 drove from (%d, %d) to (%d, %d)\n", (int)x, (int)y, (int)GetXPos(0), (int)GetYPos(0));
    /* A change on either axis counts; read while the connection is still open. */
    const int moved = GetXPos(0) != x || GetYPos(0) != y;
    CloseConnection();
    return moved ? 0 : 1;
}
