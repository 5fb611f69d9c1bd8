// Shared by the host and example tests that do not look at the window: a host
// that records the commands that reach it, and windows for such tests.
#pragma once

#include <mutex>
#include <vector>

#include "host/vex_bot_library.h"

namespace host_testing {

// Before the first window of the process: windows that need no display where
// the layer has a choice (headless), the system's own hidden ones elsewhere.
void useTestWindows();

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
