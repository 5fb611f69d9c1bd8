/*
 * Runs a private Xvfb and reads back what its windows show, all through outside programs.
 * VirtualDisplay starts the server, waits for its display number and ends it in the destructor.
 * runOnDisplay runs a command against a display, and findWindow and Screenshot are built on it.
 * Failures are not thrown but show as an empty name, id or picture, so a caller looks at these
 * before going on.
 */
#include "tests/support/virtual_display.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/poll_until.h"

extern char** environ;

namespace testing_support {

namespace {

constexpr int kStartLimitMs = 20000;  // for Xvfb to say which display it took

}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The write end must not be 3 itself: dup2 onto itself would keep its
    // close-on-exec flag, and Xvfb would find fd 3 closed.
    const int writeEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, 3);  // -displayfd: the number goes there when ready
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string words[] = {"Xvfb",      "-displayfd", "3",
                           "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
                           "-nolisten", "tcp",        "-noreset"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const bool started = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // Once the parent's write end is closed, only the child holds one. If Xvfb dies early, the
    // read below then meets the end of the stream at once instead of waiting out the limit.
    close(writeEnd);
    // Kept open while Xvfb runs: a closed pipe would be fatal to it.
    readyPipe_ = fds[0];
    if (!started) {
        pid_ = -1;
        return;
    }
    std::string number;
    char got = 0;
    // The number comes byte by byte, \"99\" as two digits and a newline, and kStartLimitMs bounds
    // the wait for each byte, not for the whole number.
    pollfd ready{readyPipe_, POLLIN, 0};
    while (poll(&ready, 1, kStartLimitMs) == 1 && read(readyPipe_, &got, 1) == 1 && got != '\n') number += got;
    // Without the closing newline the number may be cut short, so name_ stays empty. pid_ is kept
    // even then, and the destructor still ends the process.
    if (got == '\n' && !number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // waitpid also collects the ended child, so no zombie is left; WNOHANG keeps each look
        // from blocking, which would defeat the limit.
        if (!testing_support::pollUntil([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; },
                                        std::chrono::seconds(5))) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (readyPipe_ >= 0) close(readyPipe_);
}

// The shell applies DISPLAY and the time limit to the first program of command only, so command
// should be a single program with its arguments. The exit status is dropped; callers judge by the
// output.
std::string runOnDisplay(const std::string& display, const std::string& command) {
    // A hung X server must not hang the test: each command has a limit.
    const std::string line = "DISPLAY=" + display + " timeout 30 " + command + " 2>/dev/null";
    std::string output;
    if (std::FILE* pipe = popen(line.c_str(), "r")) {
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
        pclose(pipe);
    }
    return output;
}

std::string findWindow(const std::string& display, const std::string& title) {
    std::string id;
    // title lands in a regular expression inside single quotes, so quotes and pattern characters
    // in it keep their special meaning. Extraction stops at white space, which keeps the first of
    // several ids.
    std::istringstream(runOnDisplay(display, "xdotool search --onlyvisible --name '^" + title + "$'")) >> id;
    return id;
}

std::ostream& operator<<(std::ostream& out, const Pixel& pixel) {
    return out << "(" << pixel.red << ", " << pixel.green << ", " << pixel.blue << ")";
}

Screenshot::Screenshot(const std::string& display, const std::string& window) {
    const std::string ppm = runOnDisplay(display, "import -silent -window " + window + " -depth 8 ppm:-");
    std::istringstream in(ppm);
    std::string magic;
    int maxValue = 0;
    in >> magic >> width_ >> height_ >> maxValue;
    // Exactly one byte parts the header from the pixels. Skipping white space here instead could
    // swallow pixel bytes that happen to look like it.
    in.get();
    if (!in || magic != "P6" || maxValue != 255 || width_ <= 0 || height_ <= 0) return;
    pixels_.assign(ppm.begin() + in.tellg(), ppm.end());
    // A picture cut short is dropped whole: 10 x 4 pixels need 120 bytes, and with 119 valid() is
    // false.
    if (pixels_.size() < 3 * static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) pixels_.clear();
}

Pixel Screenshot::at(int x, int y) const {
    const auto i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x));
    // char may be signed, and without the casts a value of 200 could come out as -56.
    return {static_cast<std::uint8_t>(pixels_[i]), static_cast<std::uint8_t>(pixels_[i + 1]),
            static_cast<std::uint8_t>(pixels_[i + 2])};
}

int Screenshot::darkPixels(int left, int top, int right, int bottom) const {
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) count += at(x, y).dark();
    return count;
}

std::string Screenshot::differenceFrom(const std::uint8_t* bgr, int width, int height, int scale) const {
    if (width_ < width * scale || height_ < height * scale) return "the window is smaller than the picture";
    std::ostringstream first;
    int differing = 0;
    for (int y = 0; y < height * scale; ++y)
        for (int x = 0; x < width * scale; ++x) {
            // Integer division leads each block of scale x scale window pixels back to one picture
            // pixel. With scale 2 and width 4, window pixel (5, 3) belongs to column 2 of row 1,
            // which is pixel 6, at byte 18.
            const std::uint8_t* pixel = bgr + (static_cast<std::size_t>(y / scale) * width + x / scale) * 3;
            const Pixel want{pixel[2], pixel[1], pixel[0]};
            if (at(x, y) == want) continue;
            if (differing++ == 0) first << " first at (" << x << ", " << y << "): " << at(x, y) << " for " << want;
        }
    return differing == 0 ? "" : std::to_string(differing) + " pixels differ," + first.str();
}

}  // namespace testing_support
