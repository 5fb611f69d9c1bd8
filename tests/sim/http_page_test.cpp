// botsim's live page over plain HTTP, on every platform botsim runs on: the
// page and its files from botsim itself, the event stream, the teacher's
// controls refused without the token and carried out with it, and the
// bounds botsim puts on every request before it holds it.
// (python/tests/test_live_page.py and test_http_page.py test the rest, in a
// browser and with pages that stop reading.)
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "sim/transport/http_front.h"
#include "sim/transport/http_page.h"
#include "sim/transport/http_request.h"
#include "sim/transport/server.h"
#include "tests/support/botsim_process.h"
#include "tests/support/control_client.h"
#include "tests/support/skip.h"
#include "tests/support/wait_until.h"

namespace {

using sim_testing::BotsimProcess;
using sim_testing::Control;
using sim_testing::Json;
using testing_support::waitUntil;
using namespace std::chrono_literals;

// AnswersOnlyTheHostNamesItIsReachedBy expects 200 for this name, while names botsim was not given
// get 421.
constexpr char kClassHost[] = "class.example";  // the name given with --http-host

// An answer split at its first blank line. The head keeps the status line but not the blank line;
// the body is the raw bytes after it, cut short where the reader stopped. Status 0 means no
// complete HTTP/1.1 head came, so a failed exchange shows up as a wrong status.
struct Response {
    int status = 0;
    std::string head;
    std::string body;
};

// A connection to the page on loopback, or kNoSocket when it is not taken
// within a second (a server whose backlog is full leaves it waiting).
net::socket_t openPage(std::uint16_t port) {
    std::uint32_t loopback = 0;
    net::parseDottedIPv4("127.0.0.1", loopback);
    const net::socket_t socket = net::openStream();
    if (socket == net::kNoSocket) return socket;
    // A socket that fails either step is closed here, so a caller owns one only when the result is
    // not kNoSocket.
    if (!net::connectWithin(socket, loopback, port, std::chrono::seconds(1)) ||
        !net::setReceiveLimit(socket, std::chrono::seconds(10))) {
        net::closeSocket(socket);
        return net::kNoSocket;
    }
    return socket;
}

// The answer on socket, up to maxBytes or the end of the stream, within
// limit; status 0 when none came.
Response answerOn(net::socket_t socket, std::chrono::milliseconds limit, std::size_t maxBytes = 1 << 20) {
    Response response;
    std::string all;
    // One deadline covers the whole answer. Each receive gets only the time left, so bytes that
    // trickle in cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The size is checked between reads, so the result can exceed maxBytes: with a limit of 16, a
    // first read of 300 bytes ends the loop and all 300 are kept.
    while (all.size() < maxBytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        char buffer[16384];
        const std::ptrdiff_t got = net::receiveWithin(socket, buffer, sizeof buffer, left);
        // The end of the stream, an error and a timeout all just stop the reading; what came
        // before is still parsed below.
        if (got <= 0) break;
        all.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t end = all.find("\r\n\r\n");
    // The rfind from position 0 is a prefix test. The prefix is nine characters long, so in
    // "HTTP/1.1 404 Not Found" the three characters from index 9 are the status, 404.
    if (end == std::string::npos || all.rfind("HTTP/1.1 ", 0) != 0) return response;
    response.status = std::stoi(all.substr(9, 3));
    response.head = all.substr(0, end);
    response.body = all.substr(end + 4);
    return response;
}

// One request on a connection of its own; the answer up to maxBytes, or up
// to the end when botsim closes the connection first.
Response request(std::uint16_t port, const std::string& text, std::size_t maxBytes = 1 << 20) {
    const net::socket_t socket = openPage(port);
    if (socket == net::kNoSocket) return {};
    Response response;
    if (net::sendAll(socket, text.data(), text.size())) response = answerOn(socket, std::chrono::seconds(10), maxBytes);
    net::closeSocket(socket);
    return response;
}

// The path goes out exactly as given, with no normalising. Nothing here reads Content-Length, so
// the answer ends when botsim closes, at maxBytes or at the ten-second deadline.
Response get(std::uint16_t port, const std::string& path, std::size_t maxBytes = 1 << 20) {
    return request(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", maxBytes);
}

// An empty token leaves the X-Token line out altogether, which tests a missing header and not a
// blank one.
Response post(std::uint16_t port, const std::string& body, const std::string& token) {
    return request(port, "POST /control HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                             (token.empty() ? std::string() : "X-Token: " + token + "\r\n") +
                             "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body);
}

// Connections that send the head of a request a byte at a time, every
// 100 ms, and never finish it: each always has more to come.
class SlowPeers {
public:
    // All connections are opened before the thread starts and the list does not change afterwards,
    // so both threads can read it without a lock. A connection that fails is left out, so there
    // may be fewer than count; tests compare with sockets().size().
    SlowPeers(std::uint16_t port, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const net::socket_t socket = openPage(port);
            if (socket != net::kNoSocket) sockets_.push_back(socket);
        }
        dripping_ = std::thread([this] { drip(); });
    }
    // The thread must be joined before the sockets are closed. Otherwise it could send on a closed
    // descriptor, or on one the system has already given to another connection. The join can wait
    // for the rest of a 100 ms sleep.
    ~SlowPeers() {
        done_ = true;
        dripping_.join();
        for (const net::socket_t socket : sockets_) net::closeSocket(socket);
    }
    // The thread holds this, and the destructor closes the sockets, so a copy would close them a
    // second time.
    SlowPeers(const SlowPeers&) = delete;
    SlowPeers& operator=(const SlowPeers&) = delete;

    const std::vector<net::socket_t>& sockets() const { return sockets_; }
    // How many botsim has answered or closed.
    std::size_t ended() const {
        std::size_t count = 0;
        // These peers have no finished request, so a readable socket means an answer or a close.
        // Nothing is read from it, so a peer once counted is still counted the next time.
        for (const net::socket_t socket : sockets_) count += net::waitReadable(socket, 0ms) ? 1 : 0;
        return count;
    }

private:
    void drip() {
        const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        for (std::size_t sent = 0; !done_; ++sent) {
            // The head is 41 bytes, so after about four seconds the peers go on sending the value
            // of X-Slow. No line end follows it, so the head never becomes complete.
            const char byte = sent < head.size() ? head[sent] : 'a';
            // The result is ignored because some peers may already have been turned away, and the
            // rest must keep dripping.
            for (const net::socket_t socket : sockets_) net::sendSome(socket, &byte, 1);
            std::this_thread::sleep_for(100ms);
        }
    }

    std::vector<net::socket_t> sockets_;
    std::atomic<bool> done_{false};
    std::thread dripping_;
};

// Each test gets a botsim process of its own, so a pause or a moved bot in one test cannot affect
// another. The page's port and the teacher's token are read from that process's output.
class HttpPageTest : public testing::Test {
protected:
    void SetUp() override {
        const auto page = botsim_.waitForLine(std::regex(R"(live page on http://127\.0\.0\.1:(\d+)/$)"));
        const auto teacher =
            botsim_.waitForLine(std::regex(R"(teacher's controls on http://\S+/#token=([0-9a-f]{32})$)"));
        // A fatal failure in SetUp keeps the test body from running, and the return it causes
        // keeps the lines below from reading an empty match.
        ASSERT_TRUE(page && teacher) << botsim_.output();
        port_ = static_cast<std::uint16_t>(std::stoi((*page)[1]));
        token_ = (*teacher)[1];
    }

    // The head alone, promising length bytes that the caller appends, sends in part or withholds.
    // Anything in extra must be whole header lines, each with its own line end, since the blank
    // line follows directly.
    std::string postHead(std::size_t length, const std::string& extra = "") const {
        return "POST /control HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Token: " + token_ +
               "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
    }

    // Must stay before control_, whose initialiser asks this process for its control port. Members
    // are destroyed in reverse, so the control connection goes before the process does.
    BotsimProcess botsim_{{"--port", "0", "--http", "0", "--control", "0", "--http-host", kClassHost}};
    Control control_{sim_testing::controlPortOf(botsim_)};
    std::uint16_t port_ = 0;
    std::string token_;
};

TEST_F(HttpPageTest, ServesThePageItsFilesAndTheArenaFromBotsimItself) {
    for (const auto& [path, type, text] :
         {std::tuple{"/", "text/html", "<title>botsim</title>"},
          std::tuple{"/page.js", "text/javascript", "new EventSource('/events')"},
          std::tuple{"/page.css", "text/css", "canvas"}, std::tuple{"/arena", "application/json", "\"pieces\""}}) {
        const Response response = get(port_, path);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_NE(response.head.find(std::string("Content-Type: ") + type), std::string::npos) << response.head;
        EXPECT_NE(response.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos)
            << response.head;
        EXPECT_NE(response.body.find(text), std::string::npos) << path;
    }
    EXPECT_EQ(get(port_, "/nothing.js").status, 404);
    // The dots reach botsim unresolved, which a browser would not let happen: it folds them away
    // before sending.
    EXPECT_EQ(get(port_, "/../CMakeLists.txt").status, 404);
}

TEST_F(HttpPageTest, StreamsTheStateAsEvents) {
    // The stream has no end of its own, so the byte limit is what ends the read; it has to leave
    // room for the start of a first event.
    const Response events = get(port_, "/events", 8192);
    EXPECT_EQ(events.status, 200);
    EXPECT_NE(events.head.find("Content-Type: text/event-stream"), std::string::npos) << events.head;
    const std::size_t data = events.body.find("data: {");
    ASSERT_NE(data, std::string::npos) << events.body;
    EXPECT_NE(events.body.find("\"bots\":[", data), std::string::npos);
}

TEST_F(HttpPageTest, ControlsNeedTheToken) {
    // No token, a wrong one of the full 32 characters, and the right one without its first
    // character. The last would pass a comparison that looked only at the end of the token.
    for (const std::string& token : {std::string(), std::string(32, '0'), token_.substr(1)}) {
        const Response refused = post(port_, R"({"cmd": "pause"})", token);
        EXPECT_EQ(refused.status, 403) << token;
        EXPECT_EQ(Json::parse(refused.body)["ok"], false);
    }
    // The state comes over the separate control channel, so this shows that the refused commands
    // had no effect, whatever their answers said.
    EXPECT_EQ(control_.ask({{"cmd", "state"}})["paused"], false);

    const Response paused = post(port_, R"({"cmd": "pause"})", token_);
    EXPECT_EQ(paused.status, 200) << paused.body;
    EXPECT_EQ(control_.ask({{"cmd", "state"}})["paused"], true);
    const Response placed = post(port_, R"({"cmd": "place_bot", "bot": 4, "x": 1234, "y": 567})", token_);
    EXPECT_EQ(placed.status, 200) << placed.body;
    EXPECT_EQ(control_.ask({{"cmd", "state"}})["bots"][4]["x"], 1234);
    // The token alone does not make a command acceptable: this one gets past the token check, so
    // it is a 400 and not a 403.
    EXPECT_EQ(post(port_, R"({"cmd": "close", "client": 1})", token_).status, 400);
}

TEST_F(HttpPageTest, ARequestPastItsLimitsIsRefusedBeforeItIsHeld) {
    // Five bytes over the head limit with no line end, so botsim cannot wait for the line to
    // finish before it refuses.
    const std::string endlessLine = "GET /" + std::string(http_request::kMaxHead, 'a');
    std::string endlessHeaders = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    while (endlessHeaders.size() <= http_request::kMaxHead)
        endlessHeaders += "X-More: " + std::string(100, 'a') + "\r\n";
    // The chunk announces hexadecimal 1000, which is 4096 bytes, and only 100 follow. An answer
    // that waited for the chunk would not come.
    const std::string chunked = postHead(0, "Transfer-Encoding: chunked\r\n") + "1000\r\n" + std::string(100, 'a');
    // One byte over the limit by its declared length, with only 100 bytes sent, so the refusal has
    // to rest on the header.
    const std::string tooLong = postHead(http_request::kMaxBody + 1) + std::string(100, 'a');
    // The length is exactly the largest allowed, so the missing token is the only ground for
    // refusal, and it must be found before a body arrives.
    const std::string noToken =
        "POST /control HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(http_request::kMaxBody) +
        "\r\n\r\n";
    // Only what the limit needs is sent: a refusal must come without the rest.
    for (const auto& [what, text, status] :
         {std::tuple{"a request line that never ends", endlessLine, 431},
          std::tuple{"headers that never end", endlessHeaders, 431}, std::tuple{"a chunked body", chunked, 411},
          std::tuple{"a body over the limit", tooLong, 413}, std::tuple{"a body without the token", noToken, 403}}) {
        const Response response = request(port_, text);
        EXPECT_EQ(response.status, status) << what;
        // With exceptions turned off, a body that is not JSON gives a discarded value, which is no
        // object, so the check below fails with the body in its message.
        const Json answer = Json::parse(response.body, nullptr, false);
        EXPECT_TRUE(answer.is_object() && answer["ok"] == false) << what << ": " << response.body;
    }
    EXPECT_EQ(control_.ask({{"cmd", "state"}})["paused"], false);
}

TEST_F(HttpPageTest, ManyRangesAreAnsweredWithTheWholeFileOnce) {
    std::string ranges = "0-";
    while (ranges.size() + 3 < http_request::kMaxHead - 100) ranges += ",0-";
    const Response ranged =
        request(port_, "GET /page.js HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + ranges + "\r\n\r\n");
    const Response whole = get(port_, "/page.js");
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(ranged.status, 200) << ranged.head;
    EXPECT_EQ(ranged.body.size(), whole.body.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both files; the sizes are
    // compared first to give a useful number.
    EXPECT_TRUE(ranged.body == whole.body) << "the answer is not the file";
}

TEST_F(HttpPageTest, AnswersOnlyTheHostNamesItIsReachedBy) {
    const std::string port = std::to_string(port_);
    // Names match with or without the port and in either case. "127.0.0.1.evil.example" catches a
    // check that compares only the beginning, and "localhost:http" one that drops whatever follows
    // the colon.
    const std::vector<std::pair<std::string, int>> cases = {{"127.0.0.1", 200},
                                                            {"127.0.0.1:" + port, 200},
                                                            {"localhost", 200},
                                                            {"LocalHost:" + port, 200},
                                                            {kClassHost, 200},
                                                            {"evil.example", 421},
                                                            {"evil.example:" + port, 421},
                                                            {"127.0.0.1.evil.example", 421},
                                                            {"localhost:http", 421},
                                                            {"", 421}};
    for (const auto& [host, status] : cases)
        EXPECT_EQ(request(port_, "GET /arena HTTP/1.1\r\nHost: " + host + "\r\n\r\n").status, status) << host;
    // A missing Host line is a malformed request, 400, and not a wrong name, 421.
    EXPECT_EQ(request(port_, "GET /arena HTTP/1.0\r\n\r\n").status, 400) << "no Host at all";
}

TEST_F(HttpPageTest, ARequestMustBeWholeWithinItsTimeLimit) {
    const SlowPeers slow(port_, 1);
    ASSERT_EQ(slow.sockets().size(), 1u);
    // A byte arrives every 100 ms, so a limit on idle time alone would never run out. The 408
    // shows that the limit counts for the request as a whole.
    EXPECT_EQ(answerOn(slow.sockets()[0], HttpFront::kRequestLimit + 2s).status, 408);
}

// Slow peers from the one address never lock a newcomer out, nor the
// teacher while every page place is taken; botsim holds at most
// kMaxWaitingPerAddress of them.
TEST_F(HttpPageTest, SlowPeersAndManyReadersLockNobodyOut) {
    for (const std::size_t readers : {std::size_t{0}, HttpPage::kMaxPages}) {
        // A page closed a moment ago holds its place until botsim's next write to it fails.
        std::vector<net::socket_t> pages;
        // Takes one place for a reader and keeps the connection open in pages. A refused attempt
        // is closed and returns false, so that waitUntil can try again. Reading stops after the
        // first piece, since the stream goes on.
        const auto openReader = [&] {
            const net::socket_t socket = openPage(port_);
            const std::string text = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            if (net::sendAll(socket, text.data(), text.size()) && answerOn(socket, 2s, 16).status == 200) {
                pages.push_back(socket);
                return true;
            }
            net::closeSocket(socket);
            return false;
        };
        for (std::size_t i = 0; i < readers; ++i) ASSERT_TRUE(waitUntil(openReader, 5s, "a place for a reader")) << i;
        const SlowPeers slow(port_, 5 * HttpFront::kMaxWaitingPerAddress);
        // True once at most the permitted number are still waiting: of 5L peers with a limit of L,
        // 4L must have ended. Adding on the left avoids an unsigned subtraction that could wrap.
        // The wait is half the request limit, so peers that merely time out do not satisfy it.
        ASSERT_TRUE(waitUntil([&] { return slow.ended() + HttpFront::kMaxWaitingPerAddress >= slow.sockets().size(); },
                              HttpFront::kRequestLimit / 2, "botsim to turn away the slow peers beyond its limit"))
            << slow.ended() << " of " << slow.sockets().size();
        // The status of one request, or 0 if it could not be sent or answered. It too waits only
        // half the request limit, so a newcomer held up for a full limit counts as locked out.
        const auto served = [&](const std::string& text) {
            const net::socket_t socket = openPage(port_);
            if (socket == net::kNoSocket || !net::sendAll(socket, text.data(), text.size())) return 0;
            const int status = answerOn(socket, HttpFront::kRequestLimit / 2, 16).status;
            net::closeSocket(socket);
            return status;
        };
        EXPECT_EQ(served("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 200) << readers << " readers";
        // With every place taken, a further reader must be told so with a 503, not left waiting.
        EXPECT_EQ(served("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), readers < HttpPage::kMaxPages ? 200 : 503)
            << readers << " readers";
        const std::string pause = R"({"cmd": "pause"})";
        // The teacher's command needs no reader's place, so it must succeed in both rounds.
        EXPECT_EQ(served(postHead(pause.size()) + pause), 200) << readers << " readers";
        for (const net::socket_t page : pages) net::closeSocket(page);
    }
}

TEST_F(HttpPageTest, StoppingAnswersEveryWaitingRequestAtOnceAndEnds) {
    SKIP_UNDER_WINE(testing_support::kWineSignals);
    // Botsim is stopped with requests in three states: heads still arriving, a body still owed,
    // and an event stream already running.
    const SlowPeers slow(port_, 4);
    const net::socket_t posting = openPage(port_);
    const std::string head = postHead(16);
    ASSERT_TRUE(net::sendAll(posting, head.data(), head.size()));  // its body never comes
    const net::socket_t reading = openPage(port_);
    const std::string events = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_TRUE(net::sendAll(reading, events.data(), events.size()));
    // Waits for the stream's first bytes, so that the signal finds it open and not still being
    // accepted.
    ASSERT_EQ(answerOn(reading, 2s, 16).status, 200);
    ASSERT_TRUE(waitUntil([&] { return botsim_.lineCount() > 0; }, 1s, "botsim's first line"));

    botsim_.signal(SIGTERM);
    // A 503 tells the stop apart from the time limit, which would have given 408.
    for (const net::socket_t socket : slow.sockets()) EXPECT_EQ(answerOn(socket, HttpFront::kRequestLimit).status, 503);
    EXPECT_EQ(answerOn(posting, HttpFront::kRequestLimit).status, 503);
    EXPECT_TRUE(waitUntil([&] { return net::waitReadable(reading, 0ms); }, Server::kShutdownLimit, "the stream's end"));
    EXPECT_EQ(botsim_.waitForExit(Server::kShutdownLimit), std::optional<int>(0)) << botsim_.output();
    net::closeSocket(posting);
    net::closeSocket(reading);
}

TEST_F(HttpPageTest, AControlRequestRunsExactlyOnce) {
    // While the world is paused it does not step by itself, so the count can be compared exactly:
    // three steps asked for, three more than before.
    ASSERT_EQ(post(port_, R"({"cmd": "pause"})", token_).status, 200);
    const std::uint64_t before = control_.ask({{"cmd", "state"}})["steps"];
    ASSERT_EQ(post(port_, R"({"cmd": "step", "count": 3})", token_).status, 200);
    // Every line of the control channel is a round of serving of its own.
    for (int round = 0; round < 10; ++round)
        EXPECT_EQ(control_.ask({{"cmd", "state"}})["steps"], before + 3) << "round " << round;
    // A later page request must not set off the earlier step command again, so the count is read
    // once more after it.
    EXPECT_EQ(get(port_, "/arena").status, 200);
    EXPECT_EQ(control_.ask({{"cmd", "state"}})["steps"], before + 3);
}

}  // namespace
