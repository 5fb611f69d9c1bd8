// The example connects to localhost:3000, always. This relay listens there and
// joins each connection, one after the other, to a scripted server on its
// free port. Tests that use it run in a network of their own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace host_testing {

constexpr std::uint16_t kExamplePort = 3000;

inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A listening socket on 127.0.0.1:port, or -1 with the reason in error.
inline int listenOn(std::uint16_t port, std::string& error) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        error = "port " + std::to_string(port) + " is taken (" + std::strerror(errno) +
                "): another program listens there";
        close(listener);
        return -1;
    }
    return listener;
}

// True when nothing listens on port (a test that wants "no server" checks it).
inline bool portIsFree(std::uint16_t port, std::string& error) {
    int listener = listenOn(port, error);
    if (listener < 0) return false;
    close(listener);
    return true;
}

class PortRelay {
public:
    PortRelay(std::uint16_t listenPort, std::uint16_t targetPort) : target_(targetPort) {
        listener_ = listenOn(listenPort, error_);
        if (listener_ >= 0) thread_ = std::thread([this] { run(); });
    }
    ~PortRelay() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }
    PortRelay(const PortRelay&) = delete;
    PortRelay& operator=(const PortRelay&) = delete;

    bool listening() const { return listener_ >= 0; }
    const std::string& error() const { return error_; }

private:
    // Short polls, so that a stopping relay is noticed.
    static constexpr int kPollMs = 20;

    void run() {
        while (!stopping_) {
            pollfd entry{listener_, POLLIN, 0};
            if (poll(&entry, 1, kPollMs) <= 0) continue;
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopback(target_);
            if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                pump(client, server);
            }
            close(server);
            close(client);
        }
    }

    // Copies both ways until either side closes.
    void pump(int a, int b) {
        char buffer[16384];
        while (!stopping_) {
            pollfd entries[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (poll(entries, 2, kPollMs) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                int from = entries[i].fd;
                int to = i == 0 ? b : a;
                ssize_t n = recv(from, buffer, sizeof buffer, 0);
                if (n <= 0 || !sendAll(to, buffer, static_cast<std::size_t>(n))) return;
            }
        }
    }

    static bool sendAll(int socket, const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::uint16_t target_;
    int listener_ = -1;
    std::string error_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace host_testing
