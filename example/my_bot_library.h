// MyBotLibrary: the example controller. Its buttons connect to a bot server
// on this machine, take bot 0 and set it moving, and quit; every cycle it
// steers bot 0 by the green its light sensors 0 and 1 see, until it sees the
// red stop mark. Asked to, it shows the camera's picture once connected.
#pragma once

#include "host/vex_bot_library.h"

class MyBotLibrary : public VexBotLibrary {
public:
    MyBotLibrary(HINSTANCE instance, int showCommand, bool showVideo = false);
    ~MyBotLibrary();

    // 0 "Verbinden", 1 "fahren...", 2 "Beenden"; any other number does nothing.
    void OnCommand(int command) override;
    // Drives bot 0 along the track; false (and the bot stopped) on the stop mark.
    bool OnCycle() override;

private:
    bool showVideo_;
};
