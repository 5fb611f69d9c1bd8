// MyBotLibrary: the example controller. Its buttons connect to a bot server
// on this machine (port 3000 unless told otherwise), take bot 0 and set it
// moving, and quit; every cycle it
// steers bot 0 by the green its light sensors 0 and 1 see, until it sees the
// red stop mark. Asked to, it shows the camera's picture once connected.
#pragma once

#include <atomic>

#include "host/vex_bot_library.h"

class MyBotLibrary : public VexBotLibrary {
public:
    MyBotLibrary(HINSTANCE instance, int showCommand, bool showVideo = false, int port = 3000);
    ~MyBotLibrary();

    // 0 "Verbinden", 1 "fahren...", 2 "Beenden"; any other number does nothing.
    void OnCommand(int command) override;
    // Drives bot 0 along the track; false (and the bot stopped) on the stop mark.
    bool OnCycle() override;
    // True once OnCycle has stopped the bot on the mark. Thread: any.
    bool StoppedOnMark() const { return stoppedOnMark_; }

private:
    bool showVideo_;
    int port_;
    std::atomic<bool> stoppedOnMark_{false};
};
