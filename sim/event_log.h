// The server's console lines: one per event that matters, each stamped with
// the seconds since the server started and flushed at once, so that scripts
// can follow along.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

class EventLog {
public:
    explicit EventLog(std::FILE* out = stdout);
    void line(const std::string& text);
    double secondsSinceStart() const;

private:
    std::FILE* out_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
};

// Text from a client as it may be printed: at most the field's bytes up to the
// first 0, anything unprintable shown as '?'.
std::string printable(const char* text, std::size_t size);
