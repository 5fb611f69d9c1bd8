/*
 * botlink.h: the C-callable interface of the bot server link.
 *
 * A controller connects to a bot server with Connect. From then on a thread
 * of the library, the exchange thread, sends one command packet and receives
 * one reply packet per cycle. Drive and Kick write into the next command
 * packet, the Get functions read the latest reply, and RequestBot,
 * ReleaseBot and StartVideo pass a request to the server and wait for its
 * answer.
 *
 * Threads: the "caller's thread" is the thread that called Connect (in a
 * host program, its window thread). The "exchange thread" is the library's
 * own thread; a cycle hook runs on it.
 *
 * Every function returning ResultCode returns BOT_SUCCESS (0) on success; the
 * other values are listed below and at each function, and BotResultText
 * gives each a text. BotLastErrorDetail says what exactly went wrong.
 *
 * The cycle: send a command, wait for the reply, handle it, call the cycle
 * hook, pause 5 ms. There is no timer: one cycle takes the 5 ms pause plus
 * the round trip (BotLinkInfo.roundTripUs) plus the hook, about 5.1 ms on
 * one machine, more across a network.
 *
 * Pitfalls: behaviour that is as intended but surprises.
 *   - The queries take the bot index modulo BOT_COUNT: GetXPos(8) is bot 0's
 *     x and no error; only Drive, Kick and the requests reject 8 and above.
 *   - Drive takes each magnitude modulo 8, unclamped: Drive(0, 8, 8) stops
 *     the bot, Drive(0, 9, 9) drives at speed 1.
 *   - Drive and Kick on a bot this client does not hold return BOT_SUCCESS:
 *     the byte is sent, the server ignores it, nothing moves. RequestBot first.
 *   - Connect's wide strings go out narrow, by the platform's rule. On
 *     Windows, in the process's ANSI code page (GetACP) whatever the C
 *     locale, so the same for a program with a C runtime of its own (MSVC's):
 *     L"Müller" arrives as "M\xFCller" in Windows-1252. Elsewhere, through the
 *     C library's current locale, which is "C" until the program calls
 *     setlocale: without setlocale(LC_ALL, "") (or LC_CTYPE) the team name
 *     L"Müller" arrives as "M?ller". Either way a character without a narrow
 *     form there becomes '?', never a look-alike letter.
 *   - The cycle hook (SetCycleHook) belongs to the process, not to one
 *     connection: it stays installed across CloseConnection and Connect, and
 *     runs on the next link from its first cycle; SetCycleHook(NULL, NULL)
 *     removes it.
 *   - After the server ended the link, the requests, Drive and Kick return
 *     BOT_NOT_CONNECTED; WaitForCycle, GetLinkInfo's endCode and
 *     BotLastErrorDetail say why.
 *   - BotLinkInfo.lastReplyNs is on the monotonic clock, which has no fixed
 *     start: on Linux CLOCK_MONOTONIC (Python's time.monotonic_ns()), on
 *     Windows QueryPerformanceCounter's. Compare it only with the same clock.
 *   - BotRecordStart's path is opened as it is: bytes as given on Linux
 *     (usually UTF-8), the ANSI code page on Windows (a character outside it
 *     cannot be named there). BotRecordStartW takes a wide path, which on
 *     Windows names any file.
 *   - A host program without a display (a test, a server, CI) runs its
 *     window headless: set BOTLINK_WINDOW=headless to choose that, without the
 *     line on standard error that says no display could be opened.
 */
#ifndef BOTLINK_BOTLINK_H
#define BOTLINK_BOTLINK_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

/* On Windows: the library's own code exports (BOTLINK_BUILDING); a program
 * linked with that code itself rather than with botlink.dll declares the
 * functions plainly (BOTLINK_STATIC); any other imports them from the DLL. */
#if !defined(_WIN32)
#  define BOTLINK_API __attribute__((visibility("default")))
#elif defined(BOTLINK_BUILDING)
#  define BOTLINK_API __declspec(dllexport)
#elif defined(BOTLINK_STATIC)
#  define BOTLINK_API
#else
#  define BOTLINK_API __declspec(dllimport)
#endif

/* The version of this header; BotVersion gives the library's. A new minor
   version only adds to the interface; the major one is the library's soname.
   What each minor version added (CHANGELOG.md says it in words):
     1.0: Connect, CloseConnection, RequestBot, ReleaseBot, StartVideo, Drive,
          Kick, GetXPos, GetYPos, GetAngle, GetBallXPos, GetBallYPos,
          GetPhotoSensorValue, SetCycleHook, CopyVideoFrame
     1.1: BotResultText, GetLinkInfo, WaitForCycle, BotRecordStart,
          BotRecordStartW, BotRecordStop, BotLastErrorDetail, BotSetStepMode,
          BotStep, BotSetPause, BotSetReconnect, BotVersion */
#define BOTLINK_VERSION_MAJOR 1
#define BOTLINK_VERSION_MINOR 1
#define BOTLINK_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* Success or the cause of a failure. 0 is success. BotResultText gives each
 * code a short English text. */
typedef uint32_t ResultCode;

/* Every result code, once: XX(name, value, text), text being what
 * BotResultText gives. The names below and the texts are made from this list;
 * a note above an entry says what its text leaves out. */
/* clang-format off */
#define BOTLINK_RESULT_MAP(XX) \
    XX(BOT_SUCCESS, 0, "success") \
    XX(BOT_THREAD_START_FAILED, 2, "the exchange thread could not be started") \
    /* bot index not in 0 to BOT_COUNT - 1 */ \
    XX(BOT_INVALID_BOT, 3, "invalid bot index: bots are numbered 0 to 7") \
    /* the login or a command */ \
    XX(BOT_SEND_FAILED, 5, "sending to the server failed") \
    /* or no reply within BOT_ANSWER_LIMIT_MS */ \
    XX(BOT_RECEIVE_FAILED, 6, "receiving from the server failed, or the server did not answer in time") \
    XX(BOT_SOCKET_STARTUP_FAILED, 7, "the socket layer could not be started") \
    /* the host look-up found nothing within BOT_CONNECT_LIMIT_MS */ \
    XX(BOT_HOST_NOT_FOUND, 8, "the server's host name was not found") \
    XX(BOT_SOCKET_CREATE_FAILED, 9, "no socket could be created") \
    /* refused (nothing listens on the port), or not accepted within \
       BOT_CONNECT_LIMIT_MS; BotLastErrorDetail says which */ \
    XX(BOT_CONNECT_FAILED, 10, "the server could not be reached: the connection was refused, or nothing accepted it in time") \
    XX(BOT_NODELAY_FAILED, 11, "TCP_NODELAY could not be set on the socket") \
    XX(BOT_CLOSED_BEFORE_GREETING, 12, "the server closed the connection before its greeting") \
    /* the greeting's length differs from the bytes received within BOT_ANSWER_LIMIT_MS */ \
    XX(BOT_GREETING_LENGTH_MISMATCH, 13, "the server's greeting is malformed: its length is wrong") \
    /* the greeting's version is not 2 */ \
    XX(BOT_WRONG_VERSION, 14, "the server speaks another protocol version") \
    /* nothing was done */ \
    XX(BOT_ON_EXCHANGE_THREAD, 15, "not allowed on the exchange thread (in a cycle hook): it would wait for itself") \
    XX(BOT_CONNECTION_CLOSED, 16, "the server closed the connection") \
    /* the greeting's tag is not BOT_SERVER_VRN */ \
    XX(BOT_WRONG_MAGIC, 17, "the peer is not a bot server: its greeting has the wrong tag") \
    /* server status 2 */ \
    XX(BOT_REFUSED_HELD_BY_OTHER, 18, "refused: the bot is held by another client") \
    /* server status 4 */ \
    XX(BOT_REFUSED_NOT_HOLDER, 19, "refused: the bot to release is not held by this client") \
    /* server status 1 */ \
    XX(BOT_SERVER_ENDED, 20, "the server shut down and ended the link") \
    /* Connect while connected */ \
    XX(BOT_ALREADY_CONNECTED, 21, "already connected") \
    /* not produced on this platform */ \
    XX(BOT_READY_EVENT_FAILED, 22, "the link's ready event could not be created") \
    /* not produced on this platform */ \
    XX(BOT_REQUEST_LOCK_FAILED, 23, "the link's request lock could not be created") \
    /* or the link was closed while the call waited */ \
    XX(BOT_NOT_CONNECTED, 24, "not connected") \
    /* server status 7 */ \
    XX(BOT_REFUSED_VIDEO_UNAVAILABLE, 25, "refused: the server cannot start the video stream") \
    /* server status 8 */ \
    XX(BOT_REFUSED_UNKNOWN_REQUEST, 26, "refused: the server does not know the request") \
    /* none since the last video set-up */ \
    XX(BOT_NO_VIDEO_FRAME, 27, "no video frame has been decoded yet") \
    /* the caller's buffer or struct is NULL or too small */ \
    XX(BOT_BUFFER_TOO_SMALL, 28, "the buffer is missing or too small") \
    /* the link runs, but no reply answered the request within \
       BOT_ANSWER_LIMIT_MS of its sending: the request is withdrawn and a \
       later answer ignored (the server may still have acted on it) */ \
    XX(BOT_REQUEST_TIMED_OUT, 29, "the request timed out: the server did not answer it within the limit") \
    /* WaitForCycle */ \
    XX(BOT_WAIT_TIMED_OUT, 30, "timed out: no new reply came within the time asked") \
    /* BotRecordStart */ \
    XX(BOT_RECORD_FAILED, 31, "the recording file could not be created") \
    /* BotRecordStart: a POSIX named pipe that nobody reads, or any Windows \
       named pipe */ \
    XX(BOT_RECORD_WOULD_BLOCK, 32, "refused: recording to a pipe that could hold the program (nobody reads it, or a Windows named pipe)")
/* clang-format on */

#define BOTLINK_RESULT_NAME(name, value, text) name = value,
enum {
    BOTLINK_RESULT_MAP(BOTLINK_RESULT_NAME)

    /* The earlier names of the refusals, after the server status they carry. */
    BOT_SERVER_STATUS_2 = BOT_REFUSED_HELD_BY_OTHER,
    BOT_SERVER_STATUS_4 = BOT_REFUSED_NOT_HOLDER,
    BOT_SERVER_STATUS_7 = BOT_REFUSED_VIDEO_UNAVAILABLE,
    BOT_SERVER_STATUS_8 = BOT_REFUSED_UNKNOWN_REQUEST
};
#undef BOTLINK_RESULT_NAME

/* The number of bots a server holds (indices 0 to 7), and of light sensors per bot. */
#define BOT_COUNT 8
#define BOT_SENSOR_COUNT 3

/* The host look-up, and then the server's accepting the TCP connection, must
   each finish within this many milliseconds. */
#define BOT_CONNECT_LIMIT_MS 5000
/* The greeting, every reply, and the answer to a request (counted from the
   command that carries it) must arrive within this many milliseconds. */
#define BOT_ANSWER_LIMIT_MS 5000
/* BotRecordStop waits at most this many milliseconds for the recording's
   writer to write what is queued. */
#define BOT_RECORD_STOP_LIMIT_MS 2000

/*
 * Connect: logs in to the bot server at host:port and starts the exchange
 * thread; returns once the first reply has been handled.
 *   teamName, studentNumber: zero-terminated; converted to the narrow form
 *     of the platform's rule (a character without one becomes '?'; see
 *     Pitfalls) and cut after 32 bytes. An empty teamName with studentNumber "Referee" logs in
 *     as referee.
 *   host: host name or dotted IPv4 address. port: TCP port. reserved: ignored.
 *     A name is looked up on a thread of its own; when the look-up takes
 *     longer than BOT_CONNECT_LIMIT_MS, Connect returns BOT_HOST_NOT_FOUND
 *     and the look-up finishes in the background and frees what it holds.
 * Returns BOT_SUCCESS, or
 *   BOT_ALREADY_CONNECTED, BOT_ON_EXCHANGE_THREAD;
 *   socket and TCP set-up: BOT_SOCKET_STARTUP_FAILED, BOT_HOST_NOT_FOUND,
 *     BOT_SOCKET_CREATE_FAILED, BOT_CONNECT_FAILED, BOT_NODELAY_FAILED;
 *   greeting: BOT_RECEIVE_FAILED, BOT_CLOSED_BEFORE_GREETING,
 *     BOT_GREETING_LENGTH_MISMATCH, BOT_WRONG_MAGIC, BOT_WRONG_VERSION;
 *   BOT_SEND_FAILED (login), BOT_THREAD_START_FAILED (a thread of the link
 *     could not be started: the look-up's or the exchange thread);
 *   the link ended in the first cycle: BOT_CONNECTION_CLOSED,
 *     BOT_SERVER_ENDED, BOT_RECEIVE_FAILED, BOT_SEND_FAILED;
 *   the first reply refused: BOT_REFUSED_HELD_BY_OTHER, BOT_REFUSED_NOT_HOLDER,
 *     BOT_REFUSED_VIDEO_UNAVAILABLE, BOT_REFUSED_UNKNOWN_REQUEST (the link is
 *     then not connected, but the exchange thread runs on until the next
 *     Connect or CloseConnection).
 * Never waits longer than the limits above for the server.
 * Thread: the caller's thread; never two Connect/CloseConnection at once.
 */
BOTLINK_API ResultCode Connect(const wchar_t* teamName, const wchar_t* studentNumber, const wchar_t* host,
                               uint16_t port, uint8_t reserved);

/*
 * CloseConnection: ends the link: from its start the link counts as not
 * connected, every request that waits returns BOT_NOT_CONNECTED, the exchange
 * thread stops and the socket is released. Returns promptly even when the
 * server is silent. Harmless when nothing is connected, and when called twice.
 * Thread: the caller's thread, or the exchange thread (from a cycle hook):
 * there it does all of the above without waiting, the thread ends after the
 * current cycle and closes the socket itself, and the next Connect (from an
 * ordinary thread) collects it.
 */
BOTLINK_API void CloseConnection(void);

/*
 * RequestBot: asks the server for control of bot 0 to BOT_COUNT - 1 and waits
 * for the answer. Returns
 *   BOT_SUCCESS: granted (server status 3, 5 or 6);
 *   BOT_REFUSED_HELD_BY_OTHER, BOT_REFUSED_NOT_HOLDER,
 *     BOT_REFUSED_VIDEO_UNAVAILABLE, BOT_REFUSED_UNKNOWN_REQUEST: refused;
 *   BOT_REQUEST_TIMED_OUT: no answer within BOT_ANSWER_LIMIT_MS of sending;
 *   BOT_NOT_CONNECTED: not connected, or closed while waiting;
 *   BOT_INVALID_BOT: bot BOT_COUNT or more;
 *   BOT_SEND_FAILED, BOT_RECEIVE_FAILED, BOT_CONNECTION_CLOSED,
 *     BOT_SERVER_ENDED: the link ended while waiting;
 *   BOT_ON_EXCHANGE_THREAD: called from a cycle hook.
 * The answer is the first answering status in the reply to the command that
 * carried the request or in a later reply; an answering status while no
 * request is out is ignored (the wire does not say which request a status
 * answers).
 * Thread: any thread except the exchange thread; one request at a time is
 * sent, others wait for their turn.
 */
BOTLINK_API ResultCode RequestBot(uint8_t bot);

/*
 * ReleaseBot: gives control of bot 0 to BOT_COUNT - 1 back; results as
 * RequestBot. On a referee connection it sends nothing: it sets the bot's
 * drive byte to 0xC0 and returns BOT_SUCCESS. Thread: as RequestBot.
 */
BOTLINK_API ResultCode ReleaseBot(uint8_t bot);

/*
 * StartVideo: asks the server for the video stream; results as RequestBot
 * (without BOT_INVALID_BOT). Thread: as RequestBot.
 */
BOTLINK_API ResultCode StartVideo(void);

/*
 * Drive: sets the speeds of a bot's two wheels, A and B, for the next command
 * packets; the bot keeps them until the next Drive. The command carries, per
 * bot, one byte: a 3-bit magnitude for each wheel (0 to 7), one reverse bit
 * for both wheels, and the kick bit.
 *   speedA, speedB: each magnitude is taken modulo 8, without clamping (9
 *     drives as 1, 8 and -128 as 0). The reverse bit follows speedA's sign
 *     and speedB's sign is not sent: (2, -1) drives both wheels forward,
 *     B slower; exact opposites (speedA == -speedB) send speedA alone, with
 *     wheel B's magnitude 0.
 *   What a magnitude means in speed is the server's (botsim: 200 mm/s per
 *   step, A the left wheel).
 * The kick bit is kept. Returns BOT_SUCCESS, BOT_NOT_CONNECTED,
 * BOT_INVALID_BOT (bot BOT_COUNT or more). Thread: any, including the
 * exchange thread; never waits.
 */
BOTLINK_API ResultCode Drive(uint8_t bot, int8_t speedA, int8_t speedB);

/*
 * Kick: fires (kick != 0) or releases (kick == 0) a bot's kicker; the bit
 * stays until the next Kick. Returns BOT_SUCCESS, BOT_NOT_CONNECTED,
 * BOT_INVALID_BOT (bot BOT_COUNT or more). Thread: any; never waits.
 */
BOTLINK_API ResultCode Kick(uint16_t bot, uint8_t kick);

/*
 * The queries read the latest reply; every value comes from one whole reply.
 * Before the first reply they return 0; after the link ended, the last
 * reply's values. The bot index is taken modulo BOT_COUNT. Thread: any;
 * never wait.
 * Units are the server's, passed on unchanged. botsim's: x and y in
 * millimetres from the arena's south-west corner (x east, y north), the
 * heading in radians counter-clockwise from east, in (-pi, pi].
 */
BOTLINK_API int32_t GetXPos(uint16_t bot);
BOTLINK_API int32_t GetYPos(uint16_t bot);
BOTLINK_API float GetAngle(uint16_t bot);
BOTLINK_API int32_t GetBallXPos(void);
BOTLINK_API int32_t GetBallYPos(void);

/*
 * GetPhotoSensorValue: the colour seen by light sensor (sensor modulo
 * BOT_SENSOR_COUNT) of a bot: red in bits 31-24, green in 23-16, blue in
 * 15-8, 0 in 7-0; each channel 0 to 255.
 */
BOTLINK_API uint32_t GetPhotoSensorValue(uint8_t bot, uint8_t sensor);

/* ---- Extensions beyond the thirteen functions ---- */

/*
 * BotCycleHook: called on the exchange thread once per cycle, after the
 * reply has been handled and before the pause; not on a cycle that ended the
 * link. It may call Drive, Kick, the queries, GetLinkInfo and CloseConnection
 * (the link then ends after this cycle); the requests, Connect and
 * WaitForCycle return BOT_ON_EXCHANGE_THREAD there.
 */
typedef void (*BotCycleHook)(void* context);

/*
 * SetCycleHook: installs hook (NULL removes it), for this and every later
 * connection: CloseConnection and Connect leave it. When it returns, a hook call
 * that was in progress has finished and the old hook will not be called
 * again (unless SetCycleHook is called from the hook itself, which cannot
 * wait for its own call). Thread: any.
 */
BOTLINK_API void SetCycleHook(BotCycleHook hook, void* context);

/*
 * CopyVideoFrame: copies the latest complete video frame into buffer: height
 * rows of width pixels, 3 bytes each (blue, green, red), top row first, no
 * gap between rows, so width * height * 3 bytes. A frame is copied whole,
 * never while it is being rewritten; it stays after the link ends, until the
 * next video set-up.
 *   capacity: the size of buffer in bytes.
 *   width, height: receive the picture size of the current video set-up (0
 *     when there is none), also when nothing is copied, so a caller can ask
 *     with capacity 0 first. May be NULL.
 *   frameNumber: receives the number of frames decoded since the process
 *     started; it changes with every new frame, so a caller can tell a new
 *     frame from the one it has. May be NULL.
 * Returns BOT_SUCCESS (copied), BOT_NO_VIDEO_FRAME (no frame decoded since
 * the last set-up, or no set-up; nothing copied) or BOT_BUFFER_TOO_SMALL
 * (buffer NULL or capacity below width * height * 3; nothing copied).
 * Thread: any, including a cycle hook. It waits only for a frame conversion
 * or a video set-up in progress.
 */
BOTLINK_API ResultCode CopyVideoFrame(uint8_t* buffer, uint32_t capacity, int32_t* width, int32_t* height,
                                      uint32_t* frameNumber);

/*
 * BotResultText: a short English text for code, e.g. "refused: the bot is
 * held by another client" for BOT_REFUSED_HELD_BY_OTHER; "unknown result
 * code" for a value that is no code. Never NULL; the text is static and
 * stays valid. Thread: any.
 */
BOTLINK_API const char* BotResultText(ResultCode code);

/*
 * BotLinkInfo: the state and counters of the link, filled by GetLinkInfo.
 * The counters start at 0 with each Connect; they keep their values after
 * the link ends, until the next Connect. Fields may be added at the end in
 * later versions: a caller sets size to sizeof(BotLinkInfo) first.
 */
typedef struct BotLinkInfo {
    uint32_t size;             /* set by the caller; GetLinkInfo sets the bytes it filled */
    uint32_t connected;        /* 1 while the link is connected, else 0 */
    uint64_t replies;          /* replies received since Connect: the cycle number that
                                  WaitForCycle counts */
    uint64_t lastReplyNs;      /* when the last reply was complete, on the monotonic clock
                                  (std::chrono::steady_clock: CLOCK_MONOTONIC on Linux,
                                  QueryPerformanceCounter on Windows), in ns;
                                  0 before the first reply */
    uint32_t roundTripUs;      /* from sending the last command to its reply, in us */
    ResultCode endCode;        /* how the last link ended: BOT_SERVER_ENDED (the server
                                  shut down), BOT_CONNECTION_CLOSED, BOT_RECEIVE_FAILED
                                  (also when no reply came within BOT_ANSWER_LIMIT_MS),
                                  BOT_SEND_FAILED; BOT_SUCCESS while it runs, when it
                                  was closed by the caller, or before any link */
    uint64_t bytesSent;        /* bytes sent since Connect, the login included */
    uint64_t bytesReceived;    /* bytes received since Connect, the greeting included */
    uint64_t recordDropped;    /* packets the current or last recording dropped: its
                                  writer fell behind (BotRecordStart), a write failed,
                                  or a stop gave up on them (BotRecordStop) */
    char recordError[128];     /* why the current or last recording failed, zero-
                                  terminated: the system's text for a file that could
                                  not be created or written (e.g. "No space left on
                                  device"; its packets from then on are counted in
                                  recordDropped), or that a stop left packets
                                  unwritten; "" while the recording writes fine */
    uint32_t reconnects;       /* new connections the link made on its own since Connect
                                  (BotSetReconnect) */
    ResultCode reconnectCode;  /* the end code that set off the last reconnect;
                                 BOT_SUCCESS before any */
    uint32_t botsLost;         /* bots that a new connection asked for again and did not
                                  get (another client took them meanwhile), since Connect */
    uint32_t reconnecting;     /* 1 while the link tries to reconnect, else 0 */
    char reconnectDetail[256]; /* the last reconnect in words, zero-terminated: what
                                ended the connection (and how many in a row dropped
                                soon after they were made), and each request again
                                that was refused; "" before any */
} BotLinkInfo;

/*
 * GetLinkInfo: fills *info (up to info->size bytes) with the link's state.
 * The counters come from one cycle, never from two. Returns BOT_SUCCESS, or
 * BOT_BUFFER_TOO_SMALL (info NULL or info->size below the first version's
 * struct, which ended with bytesReceived; nothing filled). A shorter struct of
 * an earlier version is filled as far as it reaches. Thread: any, including a cycle hook; never
 * waits for the exchange thread.
 */
BOTLINK_API ResultCode GetLinkInfo(BotLinkInfo* info);

/*
 * WaitForCycle: waits until a reply newer than cycle `after` has been
 * received (the link's reply count, BotLinkInfo.replies, exceeds after), so a
 * controller outside the cycle hook can act once per reply:
 *     uint64_t cycle = 0;
 *     while (WaitForCycle(cycle, 1000, &cycle) == BOT_SUCCESS) { read, Drive }
 *   timeoutMs: the longest wait, in milliseconds.
 *   cycle: receives the reply count when the call returns. May be NULL.
 * In step mode without a cycle hook, such a loop is stepped by its wait: when
 * no newer reply has come and no command is in flight, WaitForCycle lets the
 * next command go, with the drive bytes as they stand, and returns with its
 * reply. It lets none go while a command BotStep let go is in flight (it
 * returns with that one's reply) nor when a newer reply has come already, so
 * a program that calls both never sends two commands for one reply.
 * Returns
 *   BOT_SUCCESS: a newer reply has been received (at once if there is one);
 *   BOT_WAIT_TIMED_OUT: none came within timeoutMs;
 *   BOT_SERVER_ENDED, BOT_CONNECTION_CLOSED, BOT_RECEIVE_FAILED,
 *     BOT_SEND_FAILED: the link ended on its own, while waiting or before;
 *     every later call returns the same code until the next Connect (also
 *     after a CloseConnection), so a loop learns why it stopped;
 *   BOT_NOT_CONNECTED: no link yet, the link was closed by CloseConnection,
 *     or the first reply refused the login;
 *   BOT_ON_EXCHANGE_THREAD: called from a cycle hook, whose own cycle would
 *     have to end first.
 * Thread: any thread except the exchange thread; any number may wait at once.
 */
BOTLINK_API ResultCode WaitForCycle(uint64_t after, uint32_t timeoutMs, uint64_t* cycle);

/*
 * BotRecordStart: records every packet of the link, both ways, to a new file
 * at path (replaced if it exists; a narrow path in the C library's encoding:
 * see Pitfalls, and BotRecordStartW): the greeting, the login, every command
 * and every reply, each with its time, its direction and its cycle number
 * (0 for the greeting and login, n for the nth command and its reply, as
 * BotLinkInfo.replies counts). The file is pcapng with link type 147 (the
 * first user-defined type); each packet follows a 12-byte header: the
 * direction (0 to the server, 1 from it), the origin (0; 1 for a reply
 * carried over, see below), 2 zero bytes, the cycle as a little-endian
 * uint64. A recording in progress is ended first. The recording runs across
 * connections until BotRecordStop or the end of the process; setting the
 * environment variable BOTLINK_RECORD=path records from the first Connect
 * on, so an unchanged program can be recorded.
 * A recording started while the video stream runs begins with the video
 * set-up reply of the current connection, as it was received (its cycle and
 * time), marked as carried over (origin 1), so that the video can be decoded
 * from the next key frame.
 * Opening never waits: a POSIX named pipe that nobody reads, and any Windows
 * named pipe, is refused. The exchange thread never waits for the disk: a
 * writer thread writes the packets from a bounded queue; when it is full,
 * packets are dropped and counted (BotLinkInfo.recordDropped, and in the
 * file's closing statistics). A write that fails (a full disk) ends the
 * writing: the packets from then on are counted as dropped and
 * BotLinkInfo.recordError says why. Every packet is written to the system as
 * it is taken from the queue, so a program that crashes leaves a file that
 * is readable up to its last complete packet.
 * Returns BOT_SUCCESS, BOT_RECORD_FAILED (path NULL or the file could not be
 * created; BotLinkInfo.recordError says why), BOT_RECORD_WOULD_BLOCK (a pipe,
 * refused as above) or BOT_THREAD_START_FAILED. Thread: any but the exchange
 * thread (BOT_ON_EXCHANGE_THREAD); any number of BotRecordStart and
 * BotRecordStop calls may run at once, one after the other.
 */
BOTLINK_API ResultCode BotRecordStart(const char* path);

/*
 * BotRecordStartW: BotRecordStart with a wide path, as Connect takes its
 * texts: UTF-16 on Windows, so any file name; elsewhere converted to UTF-8,
 * whatever the locale (a code unit that is no character becomes U+FFFD).
 * Returns as BotRecordStart does.
 */
BOTLINK_API ResultCode BotRecordStartW(const wchar_t* path);

/*
 * BotRecordStop: ends the recording: the queued packets are written, then
 * the count of dropped ones, and the file is closed. Harmless when nothing
 * is recorded. Returns within BOT_RECORD_STOP_LIMIT_MS (and a poll) even when
 * the file takes nothing (a pipe nobody drains): what is left unwritten then
 * is counted as dropped, and BotLinkInfo.recordError says so. The same holds
 * for the stop at the end of the process. Thread: any but the exchange
 * thread (there it does nothing).
 */
BOTLINK_API void BotRecordStop(void);

/*
 * BotLastErrorDetail: what exactly went wrong in the calling thread's last
 * failed call, in one line of English, for a person to read, e.g.
 *     connect to 127.0.0.1:3001: connection refused
 *     greeting from 127.0.0.1:8080: 12 bytes of "HTTP/1.1 400", not a bot server
 *     no answer to the request (take bot 0) within 5000 ms
 *     recording file /x/y.pcapng: no such directory
 * Connect, RequestBot, ReleaseBot, StartVideo, WaitForCycle and
 * BotRecordStart(W) set it when they fail and empty it when they succeed; no
 * other function touches it. Each thread has its own: a call on another
 * thread never changes it. The wording may change between versions; the
 * ResultCode is what a program tests.
 *   buffer, capacity: receives the text, cut after capacity - 1 bytes (bytes,
 *     not characters: a host name or path is passed on as given) and always
 *     0-terminated when capacity > 0. A buffer of BOT_DETAIL_CAPACITY bytes
 *     always holds the whole text. buffer may be NULL when capacity is 0.
 * Returns the length of the whole text in bytes, without the terminating 0,
 * as snprintf does (more than capacity - 1 means it was cut); 0 when the last
 * of those calls on this thread succeeded, or none has failed yet.
 * Thread: any; never waits.
 */
#define BOT_DETAIL_CAPACITY 512
BOTLINK_API size_t BotLastErrorDetail(char* buffer, size_t capacity);

/*
 * Step mode: the controller decides when each command goes, so that a run
 * does not depend on how busy the machine is.
 *
 * BotSetStepMode: on (non-zero) or off (0, the default). In step mode the
 * exchange thread sends the next command only when BotStep or WaitForCycle
 * lets it go, or, while a cycle hook is set, when the hook returns; a loop on
 * WaitForCycle alone thus runs in step mode unchanged. Requests still work: a
 * request goes with the next command. A link in step mode that is not
 * stepped sends nothing, and the server's limits decide what happens (botsim
 * drops a client silent for 10 s). Turning step mode off lets a command
 * waiting for a step go. The setting outlasts CloseConnection and Connect.
 * Thread: any.
 *
 * BotStep: lets the next command go, with the drive bytes as they stand,
 * and waits for its reply:
 *     BotSetStepMode(1);
 *     uint64_t cycle = 0;
 *     while (BotStep(1000, &cycle) == BOT_SUCCESS) { read, Drive }
 *   timeoutMs: the longest wait, in milliseconds, for the exchange thread to
 *     be ready for the command (the one before it answered) and for its reply.
 *   cycle: receives the reply count when the call returns. May be NULL.
 * Outside step mode, or while a cycle hook is set, the commands go by
 * themselves and BotStep only waits for the next reply.
 * A timed-out step's or wait's BotLastErrorDetail says it was in step mode.
 * Returns BOT_SUCCESS (the reply has come), BOT_WAIT_TIMED_OUT, the code the
 * link ended with (as WaitForCycle does), BOT_NOT_CONNECTED, or
 * BOT_ON_EXCHANGE_THREAD (in the cycle hook, whose return is the step).
 * Thread: any but the exchange thread; one stepping thread at a time.
 *
 * BotSetPause: the pause after each cycle, in microseconds; 5000 by default.
 * 0 runs the cycles back to back. In step mode it is the least time between
 * two commands. A pause longer than BOT_LONGEST_PAUSE_US (1 s) is clamped to
 * it: a link that sends less often is no longer paced but stalled, and the
 * server's own limits drop it. CloseConnection ends a pause in progress at
 * once. The setting outlasts CloseConnection and Connect. Thread: any.
 *
 * Connect takes both settings from the environment where they are set, so
 * that an unchanged program can run in step mode: BOTLINK_STEP=1 (0: off)
 * and BOTLINK_PAUSE_US=N (a whole number of microseconds, clamped as
 * BotSetPause clamps it; another value, such as "12ms", is ignored).
 */
#define BOT_DEFAULT_PAUSE_US 5000
#define BOT_LONGEST_PAUSE_US 1000000
BOTLINK_API void BotSetStepMode(uint8_t on);
BOTLINK_API ResultCode BotStep(uint32_t timeoutMs, uint64_t* cycle);
BOTLINK_API void BotSetPause(uint32_t microseconds);

/*
 * BotSetReconnect: lets a link survive a dropped connection. limitMs is how
 * long the link tries to reconnect after each drop; 0 (the default) ends the
 * link at the first drop. The setting outlasts CloseConnection and Connect.
 * Thread: any.
 *
 * What counts as a drop, after Connect has returned BOT_SUCCESS: the server
 * closed the connection (BOT_CONNECTION_CLOSED), a send or receive failed or
 * no reply came within BOT_ANSWER_LIMIT_MS (BOT_SEND_FAILED,
 * BOT_RECEIVE_FAILED), the server shut down (BOT_SERVER_ENDED: it may be
 * restarting). What ends the link for good, at once: CloseConnection, a
 * reply whose length is outside a reply's bounds, a peer that is not a bot
 * server or speaks another version, and a first reply that refuses the new
 * login.
 *
 * On a drop the exchange thread connects again, the first attempt at once,
 * then after 50 ms, doubling up to 1 s between attempts; no wait and no
 * attempt reaches past limitMs. A connection that drops within 2 s of being
 * made does not start this afresh: the waits go on growing from where they
 * were, so a server that drops every connection after a reply or two is
 * tried about once a second, each new connection counts in
 * BotLinkInfo.reconnects, and reconnectDetail says how many connections in a
 * row dropped that soon. It logs in with Connect's names, then asks
 * again, one after the other, for the bots the link held and for the video
 * if it ran; then the cycles go on, their numbers counting on from the last
 * reply. A bot another client took meanwhile is not fought over: the
 * refusal is counted in BotLinkInfo.botsLost and written in
 * reconnectDetail, and the bot is no longer held.
 * Meanwhile the link counts as connected (BotLinkInfo.reconnecting is 1):
 * Drive and Kick set the bytes of the first command of the new connection,
 * a request waits for it, and WaitForCycle and BotStep see a late cycle
 * (BOT_WAIT_TIMED_OUT when their time is shorter than the outage), not an
 * error. A request whose answer the drop lost returns the drop's code.
 * When limitMs passes without a connection, or an attempt meets a peer that
 * ends the link for good, the link ends with the code of the drop; the
 * detail says what the attempts met. CloseConnection ends the attempts at
 * once: it wakes a wait between attempts and cuts an attempt short.
 */
BOTLINK_API void BotSetReconnect(uint32_t limitMs);

/*
 * BotVersion: the library's version, "MAJOR.MINOR.PATCH" as in
 * BOTLINK_VERSION_*; a program may compare it with the header it was built
 * with. The text is static. Thread: any.
 */
BOTLINK_API const char* BotVersion(void);

#ifdef __cplusplus
}
#endif

#endif
