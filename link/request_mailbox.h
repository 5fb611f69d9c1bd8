// The one-slot request mailbox between the request calls and the exchange
// thread. A request holds the slot from posting until its answer, its time
// limit or the end of the link. An answering status reaches the slot only
// while a request that has gone out in a command waits for it, so a status
// that answers nothing is dropped rather than kept for the next request.
// The exchange thread also keeps the time limit, so that a link that fails
// while a request waits always reports its own failure.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "botlink/botlink.h"

class RequestMailbox {
public:
    using Clock = std::chrono::steady_clock;

    // Connect: requests may be posted for the new connection.
    void open();
    // The link has ended: the request in the slot returns code, requests
    // waiting for their turn return 24, and nothing more is posted until open.
    void close(ResultCode code);
    // After close: waits until the request in the slot has taken its code and
    // left, so that open never hands it a later connection's answer.
    void waitUntilEmpty();

    // A request call: waits for its turn, posts code, calls posted (without
    // the mailbox's lock held) and waits for the answer.
    ResultCode request(std::uint8_t code, const std::function<void()>& posted = {});
    // Whether a request waits to be sent or for its answer: step mode lets
    // commands go meanwhile, as only replies can answer it.
    bool requestOut();

    // The exchange thread, for each command sent at now: the code to send, 0 for none.
    std::uint8_t takeForSending(Clock::time_point now);
    // The exchange thread: a reply's answering status. Returns the code of
    // the request it answered; 0, and nothing stored, when no request that
    // went out waits for an answer.
    std::uint8_t answer(ResultCode result);
    // The exchange thread, when the connection dropped and a new one is
    // made: a request that went out returns code, as its answer is lost; one
    // not yet sent goes on the new connection.
    void loseSent(ResultCode code);
    // The exchange thread, after each reply that answered nothing: a request
    // sent more than limit before the reply arrived returns
    // BOT_REQUEST_TIMED_OUT, and the slot is free.
    void expireUnanswered(Clock::time_point arrived, std::chrono::milliseconds limit);

private:
    enum class Slot { empty, posted, sent, answered };

    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    std::uint32_t openings_ = 0;  // a request of an earlier connection never takes a later one's slot
    // Changed only under lock_; read without it where a late look only
    // delays the exchange thread's work by a cycle (the exchange thread
    // looks at it every cycle, and a request is there in few of them).
    std::atomic<Slot> slot_{Slot::empty};
    std::uint8_t code_ = 0;
    Clock::time_point sentAt_{};
    ResultCode result_ = BOT_SUCCESS;
};
