// The whole client against an arbitrary server byte stream: the input is
// everything the server sends (greeting, then replies of any length, status,
// type and payload), written at once and followed by the end of the stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "botlink/botlink.h"
#include "link/link_state.h"

namespace {

int listenOnLoopback(std::uint16_t& port) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        std::abort();
    port = ntohs(address.sin_port);
    return listener;
}

// Sends the input, ends the stream, and reads what the client sends until it closes.
void serve(int listener, const std::uint8_t* data, std::size_t size) {
    int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    while (size > 0) {
        ssize_t sent = send(connection, data, size, MSG_NOSIGNAL);
        if (sent <= 0) break;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    shutdown(connection, SHUT_WR);
    char discard[512];
    while (recv(connection, discard, sizeof discard, 0) > 0) {
    }
    close(connection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::uint16_t port = 0;
    static const int listener = listenOnLoopback(port);
    linkState().limits = LinkLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000),
                                    std::chrono::milliseconds(0)};

    std::thread server(serve, listener, data, size);
    if (Connect(L"Fuzz", L"1", L"127.0.0.1", port, 0) == BOT_SUCCESS) {
        Drive(1, 3, -2);
        Kick(1, 1);
        GetPhotoSensorValue(1, 2);
        StartVideo();  // returns when a reply answers it or the stream ends
    }
    CloseConnection();
    server.join();
    return 0;
}
