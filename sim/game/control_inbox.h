// Control requests from another thread of botsim (the live page's): each
// waits here until the serving thread answers it between its rounds, as it
// answers a line of the control channel, or until its time is up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ControlInbox {
public:
    static constexpr std::size_t kMaxWaiting = 64;  // requests beyond them are turned away at once

    // Any thread: the answer line, or nothing when it did not come within
    // limit, when too many wait, or when botsim stopped serving. wake tells
    // the serving thread that a request waits.
    std::optional<std::string> ask(std::string line, std::chrono::milliseconds limit,
                                   const std::function<void()>& wake);
    // The serving thread: answers every request waiting.
    void answerAll(const std::function<std::string(const std::string&)>& answer);
    // The serving thread, at its end: the requests waiting and to come get no answer.
    void close();

private:
    struct Request {
        std::string line;
        std::optional<std::string> answer;
    };

    std::mutex mutex_;
    std::condition_variable answered_;
    std::deque<std::shared_ptr<Request>> waiting_;
    bool closed_ = false;
};
