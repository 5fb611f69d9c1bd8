// Reconnecting after a dropped connection (BotSetReconnect): the attempts and
// their backoff, what the link held and asks for again on the new connection,
// and what GetLinkInfo tells about it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "botlink/botlink.h"

struct LinkState;

namespace reconnecting {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kFirstBackoff{50};      // between the first and second attempt
constexpr std::chrono::milliseconds kLongestBackoff{1000};  // the wait doubles up to this
// A connection that drops sooner after it was made does not count as back:
// the backoff goes on where it was, so that a server that takes every
// connection and drops it at once is not hammered with new ones.
constexpr std::chrono::milliseconds kLasting{2000};
}  // namespace reconnecting

// A wait between attempts that CloseConnection cuts short.
class ReconnectWait {
public:
    // Waits for time, or until stop() holds (checked at every wake()); false
    // when stopped.
    bool sleepFor(std::chrono::milliseconds time, const std::function<bool()>& stop) {
        std::unique_lock<std::mutex> guard(lock_);
        return !changed_.wait_for(guard, time, stop);
    }
    // Whoever makes stop() hold calls wake().
    void wake() {
        std::lock_guard<std::mutex> guard(lock_);
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

// The bots and the video the server granted this link, as its answers said,
// and, after a reconnect, the requests that take them again: one at a time,
// each bot first, then the video. The exchange thread's alone.
class Holdings {
public:
    using Clock = reconnecting::Clock;

    // A request of the caller's that the server granted.
    void granted(std::uint8_t requestCode);
    // A new connection: all that is held is to be asked for again.
    void askAgain();
    // Whether requests again remain to be sent or answered.
    bool asking() const { return toAsk_ != 0; }
    // The request to send with a command sent at now; 0 while one is out.
    std::uint8_t takeForSending(Clock::time_point now);
    // The answer to the request out (0: granted, else the refusal's code);
    // returns that request, 0 when none is out. A refused one is no longer held.
    std::uint8_t answer(ResultCode result);
    // A request out sent more than limit before arrived: given up, no longer
    // held; returns it, or 0.
    std::uint8_t expire(Clock::time_point arrived, std::chrono::milliseconds limit);

private:
    static std::uint16_t bitOf(std::uint8_t requestCode);
    void settle(std::uint8_t requestCode, bool kept);

    std::uint16_t held_ = 0;   // bit b: bot b; bit 8: the video
    std::uint16_t toAsk_ = 0;  // of held_, still to be taken again (the one out included)
    std::uint8_t out_ = 0;     // the request again that went out, 0 for none
    Clock::time_point sentAt_{};
};

// What GetLinkInfo reports about reconnects. The exchange thread writes,
// any thread reads.
class ReconnectRecord {
public:
    void reset();
    // A connection dropped with code; the attempts begin.
    void dropped(ResultCode code, const std::string& why);
    // The new connection's first reply came.
    void reconnected();
    // No new connection: the link ends.
    void gaveUp(const std::string& why);
    // A request again (its code) was refused or not answered.
    void notTakenAgain(std::uint8_t request, const std::string& why);
    void fill(BotLinkInfo& info) const;

private:
    mutable std::mutex lock_;
    std::uint32_t reconnects_ = 0;
    ResultCode code_ = BOT_SUCCESS;
    std::uint32_t botsLost_ = 0;
    bool reconnecting_ = false;
    std::string detail_;
};

enum class ReconnectOutcome { connected, stopped, gaveUp };

// Opens a new connection with Connect's names, attempt after attempt, until
// deadline; the socket is then state.tcpSocket. backoff is the wait before
// the next attempt (0: none), grown after each; failure receives what the
// attempts met when they gave up.
ReconnectOutcome reconnect(LinkState& state, reconnecting::Clock::time_point deadline,
                           std::chrono::milliseconds& backoff, std::string& failure);
