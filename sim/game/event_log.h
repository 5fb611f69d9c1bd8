// The server's console lines: one per event that matters, each stamped with
// the seconds since the server started, so that scripts can follow along.
// Serving never waits for the console: lines wait in a bounded buffer that
// a thread of the log's own writes out. When the console does not keep up,
// the lines that do not fit are dropped and counted; a line that repeats
// the one before it is counted too, and written as "... repeated N times".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

class EventLog {
public:
    static constexpr std::size_t kCapacity = 256 * 1024;          // bytes of lines waiting for the console
    static constexpr auto kFoldLimit = std::chrono::seconds(1);   // repeats are told at least this often
    static constexpr auto kDrainLimit = std::chrono::seconds(1);  // at the end, for a console that is stuck

    explicit EventLog(std::FILE* out = stdout, std::size_t capacity = kCapacity);
    ~EventLog();  // writes what waits, giving up after kDrainLimit
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void line(const std::string& text);
    double secondsSinceStart() const;

private:
    using Clock = std::chrono::steady_clock;

    void append(const std::string& text);  // with the lock held
    void tellRepeats();                    // with the lock held
    void writeLoop();
    void write(const std::string& text);

    std::FILE* out_;
    std::size_t capacity_;
    Clock::time_point start_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string waiting_;        // stamped lines for the writer
    std::uint64_t dropped_ = 0;  // lines that did not fit since the writer last looked
    std::string lastText_;
    std::uint64_t repeats_ = 0;  // of lastText_, not yet told
    Clock::time_point firstRepeat_{};
    bool stopping_ = false;
    Clock::time_point giveUpAt_ = Clock::time_point::max();

    bool gone_ = false;  // the console's reader has gone: the writer's own
    std::thread writer_;
};
