// What the recording tests need of the platform: named pipes, which a
// recording could wait on without end, and child processes, so that a
// regression that hangs fails a test within its limit instead of hanging it.
// Where the platform has neither (Windows), Fifo::made() is false and the
// tests that need them skip.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A named pipe (FIFO) in the file system, removed again by the destructor.
class Fifo {
public:
    explicit Fifo(std::string path);
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    bool made() const { return made_; }
    const std::string& path() const { return path_; }
    // Opens the reading end without waiting for a writer; reads nothing yet.
    bool openReader();
    // What the pipe holds now, without waiting.
    std::vector<std::uint8_t> drain();

private:
    std::string path_;
    bool made_ = false;
    int reader_ = -1;
};

// Sets a variable of this process's environment.
void setEnvironmentVariable(const char* name, const char* value);

// What a child process returned and how it ended.
struct ChildRun {
    std::string output;  // what body returned
    int exitStatus = -1;
};

// Runs body in a child process, a copy of this one, which then exits through
// std::exit (its exit handlers run). Nothing when the child did not end
// within limit: it is killed then.
std::optional<ChildRun> runInChild(const std::function<std::string()>& body, std::chrono::milliseconds limit);

}  // namespace testing_support
