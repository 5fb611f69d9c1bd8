/*
 * Turns the command line into an Options value, or throws std::invalid_argument with a message
 * that names the argument at fault. parseOptions walks the arguments once, from left to right; the
 * small parse helpers check a whole text and write their result only when it is valid. Rules that
 * concern two options together are checked after the walk, so the options may come in any order.
 */
#include "sim/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "include/botlink/botlink.h"  // its version macros: the project's one version

// One string put together from adjacent literals, with the scenario directory filled in by the
// build's macro. Nothing derives it from parseOptions, so an option that is added, removed or
// given another default has to be changed here by hand.
const char kUsage[] =
    "usage: botsim [--port N] [--listen ADDRESS] [--scenario FILE [--seed N]] [--until CONDITION [--timeout SECONDS]\n"
    "              [--world-limit SECONDS]] [--control PORT [--control-idle-limit SECONDS]] [--replay FILE] [--referee-from ADDRESS]\n"
    "              [--lockstep [--lockstep-wait SECONDS]] [--keep-world] [--view] [--http PORT [--http-host NAME]...]\n"
    "              [--trace] [--version] [-h|--help]\n"
    "  --port N          listen on port N (default 3000; 0 picks a free port, printed at start)\n"
    "  --listen ADDRESS  listen on this IPv4 address (default 127.0.0.1; 0.0.0.0: every interface)\n"
    "  --referee-from ADDRESS\n"
    "                    take referee logins only from this IPv4 address (any: from everywhere);\n"
    "                    by default only from loopback addresses. A referee login from elsewhere\n"
    "                    is served as an ordinary client, holding no bot\n"
    "  --scenario FILE   the arena, start positions, physics and video of this JSON file\n"
    "                    (see sim/README.md); default: the world of\n"
    "                    " BOTSIM_SCENARIO_DIR "/default.json\n"
    "  --seed N          vary the world within the scenario's \"vary\" block as the whole number N\n"
    "                    picks it (the same N: the same world); without it, the world as written\n"
    "  --until CONDITION end the run when it holds, exit 0 and print a summary:\n"
    "                    \"bot N stopped on mark\" or \"bot N in box X0 Y0 X1 Y1\" (mm)\n"
    "  --timeout SECONDS with --until: end the run after so many seconds (wall clock), exit 1\n"
    "  --world-limit SECONDS\n"
    "                    with --until: end the run once the world's time reaches so many seconds,\n"
    "                    exit 1 (with --lockstep the world may run much faster than the clock)\n"
    "  --control PORT    the control channel on 127.0.0.1:PORT (0: a free port, printed at start):\n"
    "                    JSON lines to place bots and the ball, reset, pause, step, read the state,\n"
    "                    and make faults for one client (see sim/README.md)\n"
    "  --control-idle-limit SECONDS\n"
    "                    close a control connection silent for so long (default 30)\n"
    "  --replay FILE     serve each client the replies of a recording (BotRecordStart), one per\n"
    "                    command, and log the first cycle where its commands differ from the recorded ones\n"
    "  --lockstep        advance the world one step (10 ms) when every client that holds a bot\n"
    "                    has sent its command (while nobody holds one: per exchange of the first\n"
    "                    client), so runs repeat exactly; otherwise it runs in real time, 100 steps a second\n"
    "  --lockstep-wait SECONDS\n"
    "                    with --lockstep: a client holding a bot that stays silent this long is\n"
    "                    left out of the wait for the step (default 1)\n"
    "  --keep-world      keep the world as it is when the last client leaves (otherwise it starts afresh)\n"
    "  --view            show the arena in a window (without a display botsim runs headless)\n"
    "  --http PORT       the live page on http://ADDRESS:PORT/, ADDRESS as --listen (0: a free port,\n"
    "                    printed at start): the arena, the clients and the bots as they are; a teacher's\n"
    "                    controls with the token printed at start (see sim/README.md). It answers only\n"
    "                    requests for ADDRESS, localhost and, on 0.0.0.0, the interfaces' addresses\n"
    "  --http-host NAME  with --http: answer requests for this host name as well (the name a class\n"
    "                    uses for this machine); may be given more than once\n"
    "  --trace           print every bot's position twice a second of world time\n"
    "  --version         print botsim's version and exit\n"
    "  -h, --help        print this text and exit\n"
    "Replies give x and y in millimetres from the arena's south-west corner (x east,\n"
    "y north; the default arena is 3000 x 2000) and the heading in radians counter-clockwise from east.\n"
    "SIGINT or SIGTERM: every client gets a reply with status 1, then botsim exits.\n";

namespace {

// Takes a decimal number with nothing after it. Overflow needs no errno check, since strtol then
// returns the largest or smallest long, which the range test refuses. So "3000" is taken, while
// "", "80x" and "70000" are not.
bool parsePort(const char* text, std::uint16_t& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool parseSeed(const char* text, std::uint64_t& seed) {
    // strtoull would skip leading blanks and accept a sign, turning "-1" into
    // 18446744073709551615. Asking for a digit first keeps these out, and the empty text too.
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    // The value returned on overflow is also a valid seed, so errno alone tells the two apart. It
    // is cleared first because a successful call leaves an old error in place.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno == ERANGE) return false;
    seed = value;
    return true;
}

bool parseSeconds(const char* text, std::chrono::milliseconds& time) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    // The lower bound keeps a time from being cut to 0 ms, and the upper one shuts out infinity.
    if (*text == '\0' || *end != '\0' || !(seconds >= 0.001 && seconds <= 1e6)) return false;
    // Fractions of a millisecond are cut off: 1.5 gives 1500 ms, 0.0025 gives 2 ms.
    time = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
    return true;
}

// botsim is built from the library's tree and carries its version.
[[noreturn]] void printVersionAndExit() {
    std::printf("botsim %d.%d.%d\n", BOTLINK_VERSION_MAJOR, BOTLINK_VERSION_MINOR, BOTLINK_VERSION_PATCH);
    std::exit(0);
}

}  // namespace

// When an option is repeated, the last value wins, except for --http-host, whose values are
// collected. --help and -h are unknown here, as main answers them before it calls this.
Options parseOptions(int argc, const char* const* argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that lacks its value matches no branch below and falls through to the last
        // one, whose message covers both cases. A value is taken as it stands, dashes or not:
        // "--scenario --view" names a file called "--view".
        const bool hasValue = i + 1 < argc;
        // Acts on sight, so arguments after --version are not looked at, while a mistake before it
        // is still reported.
        if (arg == "--version") printVersionAndExit();
        else if (arg == "--lockstep") options.server.lockstep = true;
        else if (arg == "--lockstep-wait" && hasValue) {
            // ++i steps over the value, so that the loop goes on with the next option.
            if (!parseSeconds(argv[++i], options.server.lockstepWait))
                throw std::invalid_argument("--lockstep-wait: 0.001 to 1000000 seconds");
        } else if (arg == "--keep-world") options.server.keepWorld = true;
        else if (arg == "--view") options.view = true;
        else if (arg == "--trace") options.server.trace = true;
        else if (arg == "--port" && hasValue) {
            if (!parsePort(argv[++i], options.server.port)) throw std::invalid_argument("--port: 0 to 65535");
        } else if (arg == "--listen" && hasValue) options.server.address = argv[++i];
        else if (arg == "--referee-from" && hasValue) {
            try {
                // The rule's own message says what is wrong with the value; the handler below puts
                // the option's name in front.
                options.server.refereeFrom = RefereeRule::from(argv[++i]);
            } catch (const std::invalid_argument& error) {
                throw std::invalid_argument(std::string("--referee-from: ") + error.what());
            }
        } else if (arg == "--scenario" && hasValue) options.scenarioFile = argv[++i];
        else if (arg == "--seed" && hasValue) {
            std::uint64_t seed = 0;
            if (!parseSeed(argv[++i], seed))
                throw std::invalid_argument("--seed: a whole number from 0 to 18446744073709551615");
            options.server.seed = seed;
        } else if (arg == "--replay" && hasValue) options.replayFile = argv[++i];
        else if (arg == "--control" && hasValue) {
            // Parsed into a local because the target is an optional: 0 is a valid port here, so
            // only an unset optional can mean that no control channel is wanted.
            std::uint16_t port = 0;
            if (!parsePort(argv[++i], port)) throw std::invalid_argument("--control: 0 to 65535");
            options.server.controlPort = port;
        } else if (arg == "--http" && hasValue) {
            std::uint16_t port = 0;
            if (!parsePort(argv[++i], port)) throw std::invalid_argument("--http: 0 to 65535");
            options.httpPort = port;
        } else if (arg == "--http-host" && hasValue) options.httpHosts.emplace_back(argv[++i]);
        else if (arg == "--control-idle-limit" && hasValue) {
            if (!parseSeconds(argv[++i], options.server.controlIdleLimit))
                throw std::invalid_argument("--control-idle-limit: 0.001 to 1000000 seconds");
        } else if (arg == "--until" && hasValue) {
            try {
                options.until = parseCondition(argv[++i]);
            } catch (const std::invalid_argument& error) {
                throw std::invalid_argument(std::string("--until: ") + error.what());
            }
        } else if (arg == "--timeout" && hasValue) {
            std::chrono::milliseconds timeout{};
            if (!parseSeconds(argv[++i], timeout)) throw std::invalid_argument("--timeout: seconds, more than 0");
            options.timeout = timeout;
        } else if (arg == "--world-limit" && hasValue) {
            std::chrono::milliseconds limit{};
            if (!parseSeconds(argv[++i], limit)) throw std::invalid_argument("--world-limit: seconds, more than 0");
            options.worldLimit = limit;
        } else throw std::invalid_argument("unknown option or missing value: " + arg);
    }
    // A time limit ends a run that waits for a condition. Without one it is refused rather than
    // silently ignored.
    if (options.timeout && !options.until) throw std::invalid_argument("--timeout: only with --until");
    if (options.worldLimit && !options.until) throw std::invalid_argument("--world-limit: only with --until");
    return options;
}
