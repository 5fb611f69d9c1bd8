// The detail of a failure, in one line of text: what BotLastErrorDetail
// reports to the thread whose call failed, and how the exchange thread tells
// why the link ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "botlink/botlink.h"

// The calling thread's detail: set by a call that failed, emptied by one
// that succeeded.
void setErrorDetail(const std::string& text);
void clearErrorDetail();
// Sets the detail when code is a failure, empties it otherwise; returns code.
ResultCode reportDetail(ResultCode code, const std::string& text);

// Bytes from a peer, quoted and cut short, with what is not printable as \xNN.
std::string quotedBytes(const std::uint8_t* bytes, std::size_t count);
// "host:port", with the address when host was a name.
std::string peerName(const std::string& host, std::uint32_t address, std::uint16_t port);

// The detail of a refused BotRecordStart; error is errno right after it.
std::string recordingFailure(const char* path, ResultCode result, int error);

// Why the exchange thread ended the link: written by that thread when it
// ends, read by any thread.
class EndDetail {
public:
    void set(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        text_ = text;
    }
    std::string get() const {
        std::lock_guard<std::mutex> guard(lock_);
        return text_;
    }

private:
    mutable std::mutex lock_;
    std::string text_;
};
