// The live page beside the game: a client at the link's pace, its replies a
// second with no page open and with 50 pages reading their events (the
// ratio should stay at 0.98 or more), the updates each page receives a
// second, and the CPU botsim spends on each page. botsim runs as the program
// it is, so its CPU is its own.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/sim/paced_client.h"
#include "net/socket.h"

// Runs botsim as a child process, learns its two ports from its console output, and takes two
// samples of equal length with the same paced client: one alone, one with the page readers
// connected. Each reader counts events on its own thread through an atomic, so the benchmark can
// read the totals while they run. Reply counts and CPU time are running totals, and each figure
// comes from the difference between two readings. The Botsim object must outlive the client and
// the readers that use its ports.
extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr auto kMeasured = 5s;
constexpr int kPages = 50;

// botsim with its live page, started as a program.
class Botsim {
public:
    // Port 0 is passed for both listeners, so the ports in use are known only once botsim has
    // printed them; the constructor blocks until then.
    Botsim() {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, standard output becomes the pipe's write end, and the read end is closed
        // because only the parent reads.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {BOTSIM_PATH, "--port", "0", "--http", "0", nullptr};
        const int failed = posix_spawn(&pid_, BOTSIM_PATH, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its own copy of the write end. Otherwise the pipe would never
        // reach end of file after botsim exits, and both the loop below and the drain thread would
        // block for good.
        close(out[1]);
        if (failed != 0) throw std::runtime_error("cannot start " BOTSIM_PATH);
        console_ = fdopen(out[0], "r");
        const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
        const std::regex page(R"(live page on http://127\.0\.0\.1:(\d+)/)");
        char line[512];
        // The two lines may come in either order. End of file also ends the loop, so a botsim that
        // exits early leads to the exception below and not to an endless wait.
        while ((port_ == 0 || httpPort_ == 0) && std::fgets(line, sizeof line, console_)) {
            std::cmatch match;
            if (std::regex_search(line, match, listening)) port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
            if (std::regex_search(line, match, page)) httpPort_ = static_cast<std::uint16_t>(std::stoi(match[1]));
        }
        if (port_ == 0 || httpPort_ == 0) throw std::runtime_error("botsim did not say where it listens");
        // The rest of its console goes nowhere, so that it never waits for it.
        drain_ = std::thread([this] {
            char rest[4096];
            while (std::fread(rest, 1, sizeof rest, console_) > 0) {}
        });
    }
    ~Botsim() {
        // The order matters: botsim's exit closes the pipe's write end, which ends the drain
        // thread's read, and only after the join is console_ no longer in use and free to close.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        drain_.join();
        std::fclose(console_);
    }
    Botsim(const Botsim&) = delete;
    Botsim& operator=(const Botsim&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint16_t httpPort() const { return httpPort_; }
    // User and system time so far.
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The program name in parentheses may itself hold spaces or brackets, so counting starts
        // after the last ')'. Skipping two characters lands on field 3, the process state; fields
        // 14 and 15 are user and system time in clock ticks. At 100 ticks a second, 200 and 50
        // ticks give 2.5 s.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid_ = 0;
    std::FILE* console_ = nullptr;
    std::uint16_t port_ = 0;
    std::uint16_t httpPort_ = 0;
    std::thread drain_;
};

// A page that reads its events as they come and counts them.
class PageReader {
public:
    explicit PageReader(std::uint16_t port) : thread_([this, port] { run(port); }) {}
    ~PageReader() {
        stop_ = true;
        thread_.join();
    }
    long updates() const { return updates_.load(); }

private:
    void run(std::uint16_t port) {
        const net::socket_t fd = net::connectLoopback(port);
        const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (fd == net::kNoSocket || !net::setReceiveLimit(fd, 200ms) ||
            !net::sendAll(fd, request.data(), request.size()))
            return;
        std::string tail;
        char buffer[16384];
        while (!stop_.load()) {
            const std::ptrdiff_t received = net::receiveSome(fd, buffer, sizeof buffer);
            if (received == 0) break;
            if (received < 0) continue;  // the limit passed: look at stop_
            tail.append(buffer, static_cast<std::size_t>(received));
            // An event ends with an empty line. One read may bring several events or part of one,
            // so the unfinished rest stays in tail for the next read: "a\n\nb" counts one and
            // keeps "b". The response header's "\r\n\r\n" holds no "\n\n" and so isn't counted by
            // itself.
            for (std::size_t at; (at = tail.find("\n\n")) != std::string::npos; tail.erase(0, at + 2)) ++updates_;
        }
        net::closeSocket(fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> updates_{0};
    // Declared last so that stop_ and updates_ are initialised before the thread that uses them
    // starts.
    std::thread thread_;
};

struct Measured {
    double repliesPerSecond;
    double cpuShare;  // of one core
};

Measured measure(const Botsim& botsim, const PacedClient& paced) {
    const long replies = paced.replies();
    const double cpu = botsim.cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasured);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Divides by the time that really passed, since a sleep can end late. A cpuShare of 0.25 means
    // a quarter of one core.
    return {static_cast<double>(paced.replies() - replies) / seconds, (botsim.cpuSeconds() - cpu) / seconds};
}

void BM_PacedClientWithFiftyPages(benchmark::State& state) {
    for (auto _ : state) {
        Botsim botsim;
        PacedClient paced(botsim.port());
        std::this_thread::sleep_for(500ms);
        const Measured alone = measure(botsim, paced);
        // Declared after botsim and paced, so it is destroyed first: the readers stop, then the
        // client, then the server they talk to.
        std::vector<std::unique_ptr<PageReader>> pages;
        for (int i = 0; i < kPages; ++i) pages.push_back(std::make_unique<PageReader>(botsim.httpPort()));
        std::this_thread::sleep_for(500ms);
        long updates = 0;
        // Subtracting the counts now and adding them after the measurement leaves only the updates
        // that came in between, without those from the settling time.
        for (const auto& page : pages) updates -= page->updates();
        const Measured withPages = measure(botsim, paced);
        for (const auto& page : pages) updates += page->updates();
        // Reports the two measured spans, 10 s in all, and leaves out the start and the settling
        // pauses.
        state.SetIterationTime(2 * std::chrono::duration<double>(kMeasured).count());
        state.counters["replies_s_0_pages"] = alone.repliesPerSecond;
        state.counters["replies_s_50_pages"] = withPages.repliesPerSecond;
        state.counters["ratio"] = withPages.repliesPerSecond / alone.repliesPerSecond;
        state.counters["updates_s_per_page"] =
            static_cast<double>(updates) / kPages / std::chrono::duration<double>(kMeasured).count();
        state.counters["cpu_pct_0_pages"] = 100.0 * alone.cpuShare;
        // Spreads the extra CPU over the pages: a rise from 0.10 to 0.35 of a core gives 0.5 % for
        // each of 50.
        state.counters["cpu_pct_per_page"] = 100.0 * (withPages.cpuShare - alone.cpuShare) / kPages;
    }
}

BENCHMARK(BM_PacedClientWithFiftyPages)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
