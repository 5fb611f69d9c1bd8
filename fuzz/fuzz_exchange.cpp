// The whole client against an arbitrary server byte stream: the input is
// everything the server sends (greeting, then replies of any length, status,
// type and payload), written at once and followed by the end of the stream.
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "botlink/botlink.h"
#include "link/link_state.h"
#include "net/socket.h"

namespace {

net::socket_t listenOnLoopback(std::uint16_t& port) {
    const net::socket_t listener = net::listenOn(0);
    port = net::localPort(listener);
    return listener;
}

// Sends the input, ends the stream, and reads what the client sends until it closes.
void serve(net::socket_t listener, const std::uint8_t* data, std::size_t size) {
    if (!net::waitReadable(listener, std::chrono::seconds(10))) return;
    const net::socket_t connection = net::acceptClient(listener, net::Mode::Blocking).socket;
    if (connection == net::kNoSocket) return;
    net::sendAll(connection, data, size);
    net::endSending(connection);
    char discard[512];
    while (net::receiveSome(connection, discard, sizeof discard) > 0) {}
    net::closeSocket(connection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::uint16_t port = 0;
    static const net::socket_t listener = listenOnLoopback(port);
    linkState().limits =
        LinkLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000), std::chrono::milliseconds(0)};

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
