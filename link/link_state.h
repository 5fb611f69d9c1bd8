// LinkState: the one process-wide state record of the link. Every mutable
// global of the link and the video stream lives here and nowhere else.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "link/auto_reset_event.h"
#include "link/error_detail.h"
#include "link/link_info.h"
#include "link/pacing.h"
#include "link/recording_writer.h"
#include "link/reconnect.h"
#include "link/reply_snapshot.h"
#include "link/request_mailbox.h"
#include "link/step_gate.h"
#include "net/socket.h"
#include "protocol/wire.h"
#include "video/video_state.h"
#include "botlink/botlink.h"

// How long the server may keep the link waiting, and how long the link waits
// between attempts to reconnect.
struct LinkLimits {
    std::chrono::milliseconds connect{BOT_CONNECT_LIMIT_MS};
    std::chrono::milliseconds answer{BOT_ANSWER_LIMIT_MS};
    std::chrono::milliseconds request{BOT_ANSWER_LIMIT_MS};  // from a request's command to its answer
    // The waits between reconnect attempts, and how long a connection must
    // last for its drop to start them afresh.
    std::chrono::milliseconds firstBackoff{reconnecting::kFirstBackoff};
    std::chrono::milliseconds longestBackoff{reconnecting::kLongestBackoff};
    std::chrono::milliseconds lasting{reconnecting::kLasting};
};

// Connect's arguments, narrowed: a reconnect logs in with the same.
struct LoginNames {
    std::string host;
    std::uint16_t port = 0;
    std::string team;
    std::string student;
};

struct LinkState {
    // The connection; the socket lock guards the handle itself, so that a
    // shut-down from CloseConnection never meets a close by the exchange thread.
    std::mutex socketLock;
    net::socket_t tcpSocket = net::kNoSocket;
    int socketStartups = 0;

    std::thread exchangeThread;
    std::atomic<std::thread::id> exchangeThreadId{};

    AutoResetEvent readyEvent;  // "Ready": the first cycle is complete
    RequestMailbox mailbox;

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> refereeMode{false};
    std::atomic<std::uint8_t> readyResult{0};  // the outcome Connect reports
    std::atomic<std::uint8_t> endResult{0};    // the code the exchange thread last ended with on its own
    EndDetail endDetail;                       // and what happened then, in words
    // The server as the details name it, "host:port"; set by Connect before
    // the exchange thread starts.
    std::string peer;
    LoginNames loginNames;  // set by Connect before the exchange thread starts
    // Replies whose status answered while no request was out: ignored.
    std::atomic<std::uint32_t> unrequestedAnswers{0};

    // The drive bytes of the next command packet, one atomic byte per bot.
    std::array<std::atomic<std::uint8_t>, wire::kBotCount> driveBytes{};

    // The exchange thread receives into incoming; every complete reply's fixed
    // part is published to latestReply, where the queries read it.
    alignas(8) std::uint8_t incoming[wire::kReplyMaxSize] = {};
    ReplySnapshot latestReply;

    // What GetLinkInfo reports, and the notice WaitForCycle waits on.
    LinkCounters counters;
    CycleNotice cycleNotice;

    // The cycle hook; hookLock is held while the hook runs, so that removing
    // it waits for a call in progress; the hook itself may change it.
    std::recursive_mutex hookLock;
    BotCycleHook cycleHook = nullptr;
    void* cycleHookContext = nullptr;

    // The pause after each cycle; in step mode the least time between two
    // commands, each of which waits at the gate for BotStep (or goes when the
    // cycle hook has returned, where one is set).
    std::atomic<std::uint32_t> pauseUs{BOT_DEFAULT_PAUSE_US};
    pacing::PauseWake pauseWake;  // CloseConnection ends the pause with it
    std::atomic<bool> stepMode{false};
    StepGate stepGate;

    // How long the exchange thread tries to reconnect after a drop; 0: never.
    std::atomic<std::uint32_t> reconnectLimitMs{0};
    ReconnectWait reconnectWait;
    ReconnectRecord reconnectRecord;

    VideoState video;
    RecordingWriter recorder;

    LinkLimits limits;
    // Looks a host name up; tests put a slow one here.
    net::HostLookup lookUpHostName = net::lookupIPv4ByName;

    // In a forked child: the parent's state as it was at the fork, kept, never used.
    LinkState* parentsState = nullptr;
};

LinkState& linkState();
