// LinkState: the one process-wide state record of the link. Every mutable
// global of the link and the video stream lives here and nowhere else.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "link/auto_reset_event.h"
#include "link/link_info.h"
#include "link/reply_snapshot.h"
#include "link/socket.h"
#include "link/wire.h"
#include "video/video_state.h"
#include "botlink/botlink.h"

// How long the server may keep the link waiting, and the pause between cycles.
struct LinkLimits {
    std::chrono::milliseconds connect{BOT_CONNECT_LIMIT_MS};
    std::chrono::milliseconds answer{BOT_ANSWER_LIMIT_MS};
    std::chrono::milliseconds cyclePause{5};
};

struct LinkState {
    // The connection; the socket lock guards the handle itself, so that a
    // shut-down from CloseConnection never meets a close by the exchange thread.
    std::mutex socketLock;
    socket_t tcpSocket = kNoSocket;
    int socketStartups = 0;

    std::thread exchangeThread;
    std::atomic<std::thread::id> exchangeThreadId{};

    AutoResetEvent readyEvent;     // "Ready": the first cycle is complete
    AutoResetEvent receivedEvent;  // "Received": the waiting request's answer is stored
    std::mutex requestLock;        // one request at a time uses the mailbox

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> refereeMode{false};
    std::atomic<bool> requestAbandoned{false};  // CloseConnection woke the waiting request
    std::atomic<std::uint8_t> pendingRequest{0};
    std::atomic<std::uint8_t> mailboxResult{0};
    std::atomic<std::uint8_t> readyResult{0};  // the outcome Connect reports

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

    VideoState video;

    LinkLimits limits;
};

LinkState& linkState();
