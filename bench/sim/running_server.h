// botsim's server on a thread of the benchmark, its log going nowhere, with
// the CPU time that its serving thread has used.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <thread>

#include "sim/server.h"

class RunningServer {
public:
    RunningServer() : serving_([this] { server_.run(); }) { pthread_getcpuclockid(serving_.native_handle(), &clock_); }
    ~RunningServer() {
        server_.stop();
        serving_.join();
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    std::uint16_t port() const { return server_.port(); }
    std::size_t maxClients() const { return server_.maxClients(); }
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
    static ServerOptions anyPort() {
        ServerOptions options;
        options.port = 0;
        return options;
    }
    Server server_{anyPort(), log_};
    std::thread serving_;
    clockid_t clock_{};
};
