// BotResultText: one short English text for every result code.
#include "botlink/botlink.h"

namespace {

struct CodeText {
    ResultCode code;
    const char* text;
};

constexpr CodeText kTexts[] = {
    {BOT_SUCCESS, "success"},
    {BOT_THREAD_START_FAILED, "the exchange thread could not be started"},
    {BOT_INVALID_BOT, "invalid bot index: bots are numbered 0 to 7"},
    {BOT_SEND_FAILED, "sending to the server failed"},
    {BOT_RECEIVE_FAILED, "receiving from the server failed, or the server did not answer in time"},
    {BOT_SOCKET_STARTUP_FAILED, "the socket layer could not be started"},
    {BOT_HOST_NOT_FOUND, "the server's host name was not found"},
    {BOT_SOCKET_CREATE_FAILED, "no socket could be created"},
    {BOT_CONNECT_FAILED, "the server could not be reached: the connection was refused, or nothing accepted it in time"},
    {BOT_NODELAY_FAILED, "TCP_NODELAY could not be set on the socket"},
    {BOT_CLOSED_BEFORE_GREETING, "the server closed the connection before its greeting"},
    {BOT_GREETING_LENGTH_MISMATCH, "the server's greeting is malformed: its length is wrong"},
    {BOT_WRONG_VERSION, "the server speaks another protocol version"},
    {BOT_ON_EXCHANGE_THREAD, "not allowed on the exchange thread (in a cycle hook): it would wait for itself"},
    {BOT_CONNECTION_CLOSED, "the server closed the connection"},
    {BOT_WRONG_MAGIC, "the peer is not a bot server: its greeting has the wrong tag"},
    {BOT_REFUSED_HELD_BY_OTHER, "refused: the bot is held by another client"},
    {BOT_REFUSED_NOT_HOLDER, "refused: the bot to release is not held by this client"},
    {BOT_SERVER_ENDED, "the server shut down and ended the link"},
    {BOT_ALREADY_CONNECTED, "already connected"},
    {BOT_READY_EVENT_FAILED, "the link's ready event could not be created"},
    {BOT_REQUEST_LOCK_FAILED, "the link's request lock could not be created"},
    {BOT_NOT_CONNECTED, "not connected"},
    {BOT_REFUSED_VIDEO_UNAVAILABLE, "refused: the server cannot start the video stream"},
    {BOT_REFUSED_UNKNOWN_REQUEST, "refused: the server does not know the request"},
    {BOT_NO_VIDEO_FRAME, "no video frame has been decoded yet"},
    {BOT_BUFFER_TOO_SMALL, "the buffer is missing or too small"},
    {BOT_REQUEST_TIMED_OUT, "the request timed out: the server did not answer it within the limit"},
    {BOT_WAIT_TIMED_OUT, "timed out: no new reply came within the time asked"},
    {BOT_RECORD_FAILED, "the recording file could not be created"},
    {BOT_RECORD_WOULD_BLOCK, "refused: recording to a pipe that could hold the program (nobody reads it, or a Windows named pipe)"},
};

}  // namespace

extern "C" BOTLINK_API const char* BotResultText(ResultCode code) {
    for (const CodeText& entry : kTexts)
        if (entry.code == code) return entry.text;
    return "unknown result code";
}
