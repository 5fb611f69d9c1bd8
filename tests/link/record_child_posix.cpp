/*
 * Backs the tests with real POSIX pipes and forked children. The child sends body's text through
 * an anonymous pipe and exits, while the parent alternates between emptying that pipe and asking
 * whether the child has ended, until the limit runs out. Fifo opens its reading end non-blocking,
 * so neither opening nor draining waits for a writer.
 */
#include "tests/link/record_child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/wait_until.h"

namespace testing_support {

namespace {

// Stops at end of file or at an error, which includes EAGAIN on an empty non-blocking pipe. On a
// blocking descriptor it would wait until the last writer closes.
void appendAvailable(int descriptor, std::string& text) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(descriptor, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
}

}  // namespace

// mkfifo fails when the path already exists; made_ then stays false and the destructor leaves that
// file alone.
Fifo::Fifo(std::string path) : path_(std::move(path)), made_(mkfifo(path_.c_str(), 0600) == 0) {}

Fifo::~Fifo() {
    if (reader_ >= 0) close(reader_);
    if (made_) unlink(path_.c_str());
}

bool Fifo::openReader() {
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return reader_ >= 0;
}

std::vector<std::uint8_t> Fifo::drain() {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    ssize_t got = 0;
    while ((got = read(reader_, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

void setEnvironmentVariable(const char* name, const char* value) { setenv(name, value, 1); }

std::optional<ChildRun> runInChild(const std::function<std::string()>& body, std::chrono::milliseconds limit) {
    int output[2];
    if (pipe(output) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        close(output[0]);
        const std::string said = body();
        for (std::size_t sent = 0; sent < said.size();) {
            const ssize_t wrote = write(output[1], said.data() + sent, said.size() - sent);
            if (wrote <= 0) break;
            sent += static_cast<std::size_t>(wrote);
        }
        close(output[1]);
        std::exit(0);
    }
    close(output[1]);
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    ChildRun run;
    int status = 0;
    const bool ended = pollUntil(
        [&] {
            // Emptying the pipe on each poll keeps a child with more text than the pipe holds from
            // blocking in write and never exiting.
            appendAvailable(output[0], run.output);
            return waitpid(child, &status, WNOHANG) == child;
        },
        limit);
    if (!ended) {
        kill(child, SIGKILL);
        // Reaps the killed child so that it does not stay behind as a zombie.
        waitpid(child, &status, 0);
        close(output[0]);
        return std::nullopt;
    }
    // The child may have written more between the last read and its end.
    appendAvailable(output[0], run.output);
    close(output[0]);
    // A child ended by a signal gets 128 plus its number, so SIGKILL (9) gives 137.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace testing_support
