// The live page's door: botsim accepts each connection itself and reads its
// request within hard limits (its size, the time it may take, how many wait
// from one address, its Host, and the teacher's token before any body),
// answers a refusal on its own, and hands on only a complete request.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/socket.h"

class HttpFront {
public:
    static constexpr auto kRequestLimit = std::chrono::seconds(3);  // from connect to the whole request
    static constexpr std::size_t kMaxWaiting = 256;                 // requests being read; the oldest gives way
    static constexpr std::size_t kMaxWaitingPerAddress = 32;        // of them from one address, as well
    static constexpr auto kSendLimit = std::chrono::seconds(2);     // for each send to a peer
    static constexpr int kSendBuffer = 64 * 1024;                   // bytes a peer may leave unread

    // A complete request: its connection (blocking, with the send limits)
    // and the request as the library is to read it.
    struct Request {
        net::socket_t socket = net::kNoSocket;
        std::string peer;  // "address:port"
        std::string text;
    };
    // Takes the request and its connection on (true), or has no room for
    // it (false: the front answers 503).
    using Hand = std::function<bool(Request&)>;

    struct Rules {
        std::vector<std::string> hosts;  // the Host names answered, in lower case
        std::string token;               // what POST /control must carry in X-Token
    };

    // Serves listener (which it closes at its end) on a thread of its own.
    HttpFront(net::socket_t listener, Rules rules, Hand hand);
    // Every request still being read is answered 503.
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

private:
    class Loop;
    std::unique_ptr<Loop> loop_;
};

// Answers status with botsim's own JSON refusal and closes the connection.
void refuseAndClose(net::socket_t socket, int status, const std::string& why);
