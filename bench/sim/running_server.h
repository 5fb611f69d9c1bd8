// botsim's server on a thread of the benchmark, its log going nowhere, with
// the CPU time that its serving thread has used.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <thread>

#include <string>
#include <vector>

#include "net/socket.h"
#include "sim/transport/server.h"

class RunningServer {
public:
    // Any free port, and the control channel on another.
    static ServerOptions anyPort() {
        ServerOptions options;
        options.port = 0;
        options.controlPort = 0;
        return options;
    }

    explicit RunningServer(const ServerOptions& options = anyPort())
        : server_(options, log_), serving_([this] { server_.run(); }) {
        pthread_getcpuclockid(serving_.native_handle(), &clock_);
    }
    ~RunningServer() {
        server_.stop();
        serving_.join();
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    std::uint16_t port() const { return server_.port(); }
    std::uint16_t controlPort() const { return server_.controlPort(); }
    std::size_t maxClients() const { return server_.maxClients(); }
    // Sends request lines on a control connection of its own and returns
    // the first `answers` answer lines (fewer if the channel fell silent for 60 s).
    std::vector<std::string> control(const std::string& lines, std::size_t answers) const {
        std::vector<std::string> got;
        const net::socket_t fd = net::connectLoopback(controlPort());
        if (fd == net::kNoSocket || !net::setReceiveLimit(fd, std::chrono::seconds(60)) ||
            !net::sendAll(fd, lines.data(), lines.size()))
            return got;
        std::string pending;
        while (got.size() < answers) {
            const std::size_t end = pending.find('\n');
            if (end != std::string::npos) {
                got.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                continue;
            }
            char buffer[4096];
            const std::ptrdiff_t received = net::receiveSome(fd, buffer, sizeof buffer);
            if (received <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(received));
        }
        net::closeSocket(fd);
        return got;
    }
    double cpuSeconds() const {
        timespec now{};
        clock_gettime(clock_, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> quiet_{std::fopen("/dev/null", "w")};
    EventLog log_{quiet_.get()};
    Server server_;
    std::thread serving_;
    clockid_t clock_{};
};
