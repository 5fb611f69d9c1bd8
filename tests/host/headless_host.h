// Shared by the host and example tests: the headless backend, and a host
// that records what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "host/vex_bot_library.h"
#include "host/window_headless.h"

namespace host_testing {

// Chooses the headless backend before the first window of the process.
inline void useHeadlessWindows() { setenv("BOT_WINDOW", "headless", 1); }

class RecordingHost : public VexBotLibrary {
public:
    RecordingHost() : VexBotLibrary(nullptr, SW_SHOWDEFAULT) {}
    ~RecordingHost() { Retire(); }

    void OnCommand(int command) override {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }
    std::vector<int> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    std::mutex mutex_;
    std::vector<int> commands_;
};

}  // namespace host_testing
