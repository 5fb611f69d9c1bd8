// botsim's live page over plain HTTP, on every platform botsim runs on: the
// page and its files from botsim itself, the event stream, and the
// teacher's controls refused without the token and carried out with it.
// (python/tests/test_live_page.py and test_http_page.py test the rest, in a
// browser and with pages that stop reading.)
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "net/socket.h"
#include "tests/support/botsim_process.h"
#include "tests/support/control_client.h"

namespace {

using sim_testing::BotsimProcess;
using sim_testing::Control;
using sim_testing::Json;

struct Response {
    int status = 0;
    std::string head;
    std::string body;
};

// One request on a connection of its own; the answer up to maxBytes, or up
// to the end when botsim closes the connection first.
Response request(std::uint16_t port, const std::string& text, std::size_t maxBytes = 1 << 20) {
    Response response;
    const net::socket_t socket = net::connectLoopback(port);
    if (socket == net::kNoSocket || !net::setReceiveLimit(socket, std::chrono::seconds(10)) ||
        !net::sendAll(socket, text.data(), text.size()))
        return response;
    std::string all;
    while (all.size() < maxBytes) {
        char buffer[16384];
        const std::ptrdiff_t got = net::receiveSome(socket, buffer, sizeof buffer);
        if (got <= 0) break;
        all.append(buffer, static_cast<std::size_t>(got));
    }
    net::closeSocket(socket);
    const std::size_t end = all.find("\r\n\r\n");
    if (end == std::string::npos || all.rfind("HTTP/1.1 ", 0) != 0) return response;
    response.status = std::stoi(all.substr(9, 3));
    response.head = all.substr(0, end);
    response.body = all.substr(end + 4);
    return response;
}

Response get(std::uint16_t port, const std::string& path, std::size_t maxBytes = 1 << 20) {
    return request(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", maxBytes);
}

Response post(std::uint16_t port, const std::string& body, const std::string& token) {
    return request(port, "POST /control HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                             (token.empty() ? std::string() : "X-Token: " + token + "\r\n") +
                             "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body);
}

class HttpPageTest : public testing::Test {
protected:
    void SetUp() override {
        const auto page = botsim_.waitForLine(std::regex(R"(live page on http://127\.0\.0\.1:(\d+)/$)"));
        const auto teacher = botsim_.waitForLine(std::regex(R"(teacher's controls on http://\S+/#token=([0-9a-f]{32})$)"));
        ASSERT_TRUE(page && teacher) << botsim_.output();
        port_ = static_cast<std::uint16_t>(std::stoi((*page)[1]));
        token_ = (*teacher)[1];
    }

    BotsimProcess botsim_{{"--port", "0", "--http", "0", "--control", "0"}};
    Control control_{sim_testing::controlPortOf(botsim_)};
    std::uint16_t port_ = 0;
    std::string token_;
};

TEST_F(HttpPageTest, ServesThePageItsFilesAndTheArenaFromBotsimItself) {
    for (const auto& [path, type, text] : {std::tuple{"/", "text/html", "<title>botsim</title>"},
                                           std::tuple{"/page.js", "text/javascript", "new EventSource('/events')"},
                                           std::tuple{"/page.css", "text/css", "canvas"},
                                           std::tuple{"/arena", "application/json", "\"pieces\""}}) {
        const Response response = get(port_, path);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_NE(response.head.find(std::string("Content-Type: ") + type), std::string::npos) << response.head;
        EXPECT_NE(response.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << response.head;
        EXPECT_NE(response.body.find(text), std::string::npos) << path;
    }
    EXPECT_EQ(get(port_, "/nothing.js").status, 404);
    EXPECT_EQ(get(port_, "/../CMakeLists.txt").status, 404);
}

TEST_F(HttpPageTest, StreamsTheStateAsEvents) {
    const Response events = get(port_, "/events", 8192);
    EXPECT_EQ(events.status, 200);
    EXPECT_NE(events.head.find("Content-Type: text/event-stream"), std::string::npos) << events.head;
    const std::size_t data = events.body.find("data: {");
    ASSERT_NE(data, std::string::npos) << events.body;
    EXPECT_NE(events.body.find("\"bots\":[", data), std::string::npos);
}

TEST_F(HttpPageTest, ControlsNeedTheToken) {
    for (const std::string& token : {std::string(), std::string(32, '0'), token_.substr(1)}) {
        const Response refused = post(port_, R"({"cmd": "pause"})", token);
        EXPECT_EQ(refused.status, 403) << token;
        EXPECT_EQ(Json::parse(refused.body)["ok"], false);
    }
    EXPECT_EQ(control_.ask({{"cmd", "state"}})["paused"], false);

    const Response paused = post(port_, R"({"cmd": "pause"})", token_);
    EXPECT_EQ(paused.status, 200) << paused.body;
    EXPECT_EQ(control_.ask({{"cmd", "state"}})["paused"], true);
    const Response placed = post(port_, R"({"cmd": "place_bot", "bot": 4, "x": 1234, "y": 567})", token_);
    EXPECT_EQ(placed.status, 200) << placed.body;
    EXPECT_EQ(control_.ask({{"cmd", "state"}})["bots"][4]["x"], 1234);
    EXPECT_EQ(post(port_, R"({"cmd": "close", "client": 1})", token_).status, 400);
}

}  // namespace
