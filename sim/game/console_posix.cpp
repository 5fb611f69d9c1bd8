#include "sim/game/console.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <unistd.h>

namespace console {

long writeSome(std::FILE* out, const char* data, std::size_t size, int limitMs) {
    const int fd = fileno(out);
    pollfd watch{fd, POLLOUT, 0};
    const int ready = poll(&watch, 1, limitMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
    if (ready < 0 || (watch.revents & (POLLERR | POLLNVAL))) return kGone;
    // Room is promised for PIPE_BUF bytes; more could block until the reader takes them.
    const ssize_t written = write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
    if (written >= 0) return written;
    return errno == EAGAIN || errno == EINTR ? 0 : kGone;
}

}  // namespace console
