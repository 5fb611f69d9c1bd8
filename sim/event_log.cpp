/*
 * Writes time-stamped lines to a stream and makes client text fit to print.
 */
#include "sim/event_log.h"

EventLog::EventLog(std::FILE* out) : out_(out), start_(std::chrono::steady_clock::now()) {}

double EventLog::secondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// The time is read under the lock, so stamps never run backwards between lines from different
// threads.
void EventLog::line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fprintf(out_, "[%9.3f] %s\n", secondsSinceStart(), text.c_str());
    std::fflush(out_);
}

std::string printable(const char* text, std::size_t size) {
    std::string result;
    for (std::size_t i = 0; i < size && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        result += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return result;
}
