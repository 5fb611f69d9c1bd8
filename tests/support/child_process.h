// Programs (botsim among them) as child processes of a test, the platform's
// way: started with their console on a pipe that the test reads, asked to
// stop, killed and reaped. Only child_process_posix.cpp and
// child_process_win32.cpp know the platform.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim_testing {

// A finished command's exit status and everything it wrote to its pipe. A
// command still running after its limit is killed: status -1, and the output
// ends with a line that says so.
struct RunResult {
    int status = -1;
    std::string output;
};
// A shell command (/bin/sh, or cmd.exe on Windows); the pipe is its standard output.
RunResult runShell(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(60));

// What goes on a child's pipe.
enum class Streams { standardOutput, outputAndError };

// A program started directly with this argument vector, no shell between, so
// that it runs the same on every platform; throws std::runtime_error with the
// reason when it cannot be started.
RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments, Streams streams,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

struct Child {
    std::intptr_t process = -1;  // a process id or a process handle
    std::uintptr_t id = 0;       // the process id
    std::intptr_t output = -1;   // the read end of its console pipe
};

// A program started with these arguments, its standard output (and standard
// error, when asked) on the pipe `output`; throws std::runtime_error with the
// reason when it cannot be started.
Child spawnProgram(const std::string& program, const std::vector<std::string>& arguments, bool withStandardError);
Child spawnBotsim(const std::vector<std::string>& arguments, bool withStandardError);

// Reads the child's pipe to its end, then reaps it; kill ends a child still
// running after limit (and whatever it started, where kill reaches that).
RunResult collectRun(const Child& child, std::chrono::milliseconds limit, void (*kill)(const Child&));

// SIGINT or SIGTERM, or on Windows the console's Ctrl+Break for either;
// false when it could not be sent (on Windows, a test without a console has
// none to send it through). kill ends it at once.
bool signalChild(const Child& child, int number);
void killChild(const Child& child);

// The exit status (128 + signal for a killed one), once it has exited, and
// the process reaped; nothing after limit.
std::optional<int> waitForChildExit(const Child& child, std::chrono::milliseconds limit);

// Reads what the console pipe holds, waiting up to limit for some: the bytes
// read, 0 when none came in time, -1 once the pipe has ended.
std::ptrdiff_t readOutput(std::intptr_t output, char* buffer, std::size_t size, std::chrono::milliseconds limit);
void closeOutput(std::intptr_t output);

}  // namespace sim_testing
