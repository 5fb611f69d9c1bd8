// One client of the soak run. Well-behaved, it connects to botsim, requests,
// drives, kicks, starts video and disconnects at random; with --misbehave it
// speaks the protocol badly on a raw socket: garbage, wrong lengths, stalls and
// abrupt closes. At the end it prints one line of figures.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "botlink/botlink.h"
#include "net/socket.h"
#include "protocol/packets.h"
#include "tests/support/process_resources.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Options {
    std::uint16_t port = 3000;
    int seconds = 600;
    // Besides seeding the random choices, this number names the client: it ends the team name of a
    // well-behaved client and stands in the report line, so clients run side by side need
    // different seeds to be told apart.
    unsigned seed = 1;
    bool misbehave = false;
};

// Gets this process's resident memory from the VmRSS line, or -1 if no such line is found.
long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        // Drops the rest of a line whose first word is not the key, so that the next word read is
        // the first of the following line.
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// Taken once near the start and once at the end of a run; growth between the two is what report()
// lets the reader see.
struct Snapshot {
    long rss;
    int descriptors;
};

Snapshot snapshot() { return {residentKilobytes(), testing_support::openDescriptors()}; }

void report(const Options& options, const char* figures, const Snapshot& start, const Snapshot& end) {
    std::printf("client %u%s: %s; rss %ld -> %ld kB; descriptors %d -> %d\n", options.seed,
                options.misbehave ? " (misbehaving)" : "", figures, start.rss, end.rss, start.descriptors,
                end.descriptors);
}

// Runs random sessions one after another until the time is up. Gives 0 only if every connect
// succeeded and no result was unexpected, otherwise 1.
int runWellBehaved(const Options& options) {
    std::mt19937 random(options.seed);
    // True in about percent of 100 calls: chance(15) holds for remainders 0 to 14.
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    std::atomic<long> cycles{0};
    // The hook keeps the address of cycles, a local of this function, so it has to be taken out
    // again before the function returns.
    SetCycleHook([](void* counter) { ++*static_cast<std::atomic<long>*>(counter); }, &cycles);

    long connects = 0, connectFailures = 0, requests = 0, answered = 0, frames = 0, unexpected = 0;
    std::uint32_t lastFrame = 0;
    std::vector<std::uint8_t> picture;
    const auto end = Clock::now() + std::chrono::seconds(options.seconds);
    // A tenth of the run, but 30 s at most, passes before the first snapshot, so that start-up
    // growth is not taken for a leak: 600 s gives 30 s, 100 s gives 10 s.
    const auto warmUp = Clock::now() + std::min(30s, std::chrono::seconds(options.seconds) / 10);
    Snapshot start{};
    bool started = false;

    while (Clock::now() < end) {
        // Looked at only between sessions, when no connection is open, as is also the case for the
        // snapshot at the end; the two figures are thus taken in like conditions.
        if (!started && Clock::now() >= warmUp) {
            start = snapshot();
            started = true;
        }
        const std::wstring team = L"Soak" + std::to_wstring(options.seed);
        ++connects;
        if (Connect(team.c_str(), L"1", L"127.0.0.1", options.port, 0) != BOT_SUCCESS) {
            ++connectFailures;
            std::this_thread::sleep_for(100ms);
            continue;
        }
        // A session of a few seconds of random work, then a disconnect.
        const auto sessionEnd = Clock::now() + std::chrono::milliseconds(500 + random() % 4000);
        // The session lasts 500 to 4499 ms; the end of the run cuts it short, and the connection
        // is still closed below.
        while (Clock::now() < sessionEnd && Clock::now() < end) {
            const auto bot = static_cast<std::uint8_t>(random() % 8);
            const bool request = chance(15);
            ResultCode result;
            if (!request) {
                // Both speeds fall in -7 to 7: a remainder of 0 gives -7, one of 14 gives 7.
                result = Drive(bot, static_cast<std::int8_t>(random() % 15 - 7),
                               static_cast<std::int8_t>(random() % 15 - 7));
                // Kick follows only a Drive that succeeded, so result keeps the first failure of
                // the pair.
                if (result == BOT_SUCCESS) result = Kick(bot, static_cast<std::uint8_t>(chance(10)));
            } else {
                ++requests;
                // Of ten values, 0 to 5 request a bot, 6 to 8 release one and 9 starts video.
                const int which = static_cast<int>(random() % 10);
                result = which < 6 ? RequestBot(bot) : which < 9 ? ReleaseBot(bot) : StartVideo();
            }
            // For a request these four server statuses count as an answer just as success does. A
            // drive or kick has to give success itself, so the same statuses make it unexpected
            // below.
            const bool answer = result == BOT_SUCCESS || result == BOT_SERVER_STATUS_2 ||
                                result == BOT_SERVER_STATUS_4 || result == BOT_SERVER_STATUS_7 ||
                                result == BOT_SERVER_STATUS_8;
            if (request && answer) ++answered;
            if (!answer || (!request && result != BOT_SUCCESS)) ++unexpected;
            std::int32_t width = 0, height = 0;
            std::uint32_t frame = 0;
            // This call passes no buffer and serves to learn the size. Width and height begin at
            // 0, so the picture becomes empty if they are not filled in; otherwise it gets three
            // bytes a pixel.
            CopyVideoFrame(nullptr, 0, &width, &height, &frame);
            picture.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
            if (CopyVideoFrame(picture.data(), static_cast<std::uint32_t>(picture.size()), &width, &height, &frame) ==
                    BOT_SUCCESS &&
                frame != lastFrame) {
                // The loop may look at the same frame several times, so a frame counts only when
                // its number differs from the last one counted.
                ++frames;
                lastFrame = frame;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
        }
        CloseConnection();
    }
    SetCycleHook(nullptr, nullptr);
    // A run that ends before the warm-up check has passed, such as one with --seconds 0, takes its
    // first snapshot here, so the report does not compare against zeros.
    if (!started) start = snapshot();
    char figures[256];
    // The last "failed" figure is unexpected, which takes in drives and kicks too, so answered and
    // failed need not add up to requests.
    std::snprintf(figures, sizeof figures,
                  "connects %ld (failed %ld), cycles %ld, requests %ld (answered %ld, failed %ld), frames %ld",
                  connects, connectFailures, cycles.load(), requests, answered, unexpected, frames);
    report(options, figures, start, snapshot());
    return unexpected == 0 && connectFailures == 0 ? 0 : 1;
}

// Opens one bad session after another, each of a kind drawn at random. Results of sends and
// receives are ignored, since the server may drop such a client at any moment, and the exit code
// is 0 whatever happened.
int runMisbehaving(const Options& options) {
    std::mt19937 random(options.seed);
    const Snapshot start = snapshot();
    long sessions = 0;
    const auto end = Clock::now() + std::chrono::seconds(options.seconds);
    while (Clock::now() < end) {
        const net::socket_t socket = net::connectLoopback(options.port);
        if (socket == net::kNoSocket) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        ++sessions;
        std::uint8_t bytes[wire::kReplyMaxSize];
        bool abrupt = false;
        switch (random() % 4) {
        case 0:  // garbage instead of a login
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            // Sends 1 to 200 of the random bytes, so the buffer must hold at least 200.
            net::sendAll(socket, bytes, 1 + random() % 200);
            break;
        case 1: {  // a proper login, then commands with wrong lengths
            std::uint8_t login[wire::kLoginSize];
            wire::writeLogin(login, wire::makeLogin("", ""));
            net::sendAll(socket, login, sizeof login);
            for (int i = 0; i < 20; ++i) {
                std::uint8_t command[wire::kCommandSize];
                // Only the length field is random, 0 to 255; the bytes sent are still a whole
                // command, so the two mostly disagree.
                wire::writeCommand(command, {.length = static_cast<std::uint8_t>(random())});
                net::sendAll(socket, command, sizeof command);
                net::receiveWithin(socket, bytes, sizeof bytes, {});
            }
            break;
        }
        case 2:  // silence
            std::this_thread::sleep_for(std::chrono::milliseconds(500 + random() % 3000));
            break;
        default: {  // half a command, then an abrupt close
            std::uint8_t login[wire::kLoginSize];
            wire::writeLogin(login, wire::makeLogin("", ""));
            net::sendAll(socket, login, sizeof login);
            // The first five bytes of the login, sent again, stand where a command should begin,
            // and the rest never follows.
            net::sendAll(socket, login, 5);
            abrupt = true;
            break;
        }
        }
        // Every kind of session that got a socket comes through here, so none is left open to
        // distort the descriptor count.
        abrupt ? net::resetSocket(socket) : net::closeSocket(socket);
    }
    char figures[64];
    std::snprintf(figures, sizeof figures, "bad sessions %ld", sessions);
    report(options, figures, start, snapshot());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last fails the i + 1 test, falls through to the
        // usage text and ends the program with 2.
        if (arg == "--port" && i + 1 < argc) options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        else if (arg == "--seconds" && i + 1 < argc) options.seconds = std::atoi(argv[++i]);
        else if (arg == "--seed" && i + 1 < argc) options.seed = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (arg == "--misbehave") options.misbehave = true;
        else {
            std::fprintf(stderr, "usage: soak_client [--port N] [--seconds S] [--seed N] [--misbehave]\n");
            return 2;
        }
    }
    return options.misbehave ? runMisbehaving(options) : runWellBehaved(options);
}
