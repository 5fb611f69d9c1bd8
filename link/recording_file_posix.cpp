// The recording's file on POSIX: opened without blocking, so that a FIFO
// nobody reads fails at once (ENXIO) instead of holding the caller, and kept
// non-blocking, so that a FIFO nobody drains makes a write wait in short
// polls that can give up.
#include "link/recording_file.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "link/text.h"

namespace {

constexpr int kRoomPollMs = 10;

std::string systemText(int number) { return std::generic_category().message(number); }

bool isFifo(const char* path) {
    struct stat status {};
    return ::stat(path, &status) == 0 && S_ISFIFO(status.st_mode);
}

// A FIFO whose reader has gone raises SIGPIPE, which would end the process:
// the writing thread blocks it and takes what a failed write left pending.
void blockBrokenPipeSignal() {
    static thread_local bool blocked = false;
    if (blocked) return;
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    blocked = pthread_sigmask(SIG_BLOCK, &pipe, nullptr) == 0;
}

void takePendingBrokenPipeSignal() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {}
}

}  // namespace

std::filesystem::path narrowRecordPath(const char* path) { return std::string(path); }

std::filesystem::path wideRecordPath(const wchar_t* path) {
    const std::u8string utf8 = utf8Text(path);
    return std::string(utf8.begin(), utf8.end());
}

RecordFile::Opened RecordFile::open(const std::filesystem::path& path, std::string& error) {
    close();
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor_ >= 0) return Opened::yes;
    const int failure = errno;
    if (failure == ENXIO && isFifo(path.c_str())) {
        error = "a named pipe that nobody reads";
        return Opened::wouldBlock;
    }
    error = systemText(failure);
    return Opened::failed;
}

RecordFile::Written RecordFile::write(const std::uint8_t* bytes, std::size_t size, const std::atomic<bool>& giveUp,
                                      std::string& error) {
    blockBrokenPipeSignal();
    while (size > 0) {
        const ssize_t wrote = ::write(descriptor_, bytes, size);
        if (wrote > 0) {
            bytes += wrote;
            size -= static_cast<std::size_t>(wrote);
            continue;
        }
        const int failure = wrote == 0 ? EIO : errno;
        if (failure == EINTR) continue;
        if (failure == EAGAIN || failure == EWOULDBLOCK) {
            if (giveUp.load()) return Written::gaveUp;
            pollfd room{descriptor_, POLLOUT, 0};
            ::poll(&room, 1, kRoomPollMs);
            continue;
        }
        if (failure == EPIPE) takePendingBrokenPipeSignal();
        error = systemText(failure);
        return Written::failed;
    }
    return Written::all;
}

void RecordFile::close() {
    if (descriptor_ < 0) return;
    ::close(descriptor_);
    descriptor_ = -1;
}
