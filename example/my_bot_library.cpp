#include "example/my_bot_library.h"

#include "host/window.h"

namespace {

constexpr int kBot = 0;
constexpr int kStopRed = 255;

}  // namespace

MyBotLibrary::MyBotLibrary(HINSTANCE instance, int showCommand, bool showVideo, int port)
    : VexBotLibrary(instance, showCommand), showVideo_(showVideo), port_(port) {}

// The link outlives this object: no cycle may reach it once it is going.
MyBotLibrary::~MyBotLibrary() { Retire(); }

void MyBotLibrary::OnCommand(int command) {
    switch (command) {
    case 0:
        if (ConnectToServer("localhost", port_, "Matr.Nr.") != 0) {
            window::messageBox("Verbindung fehlgeschlagen.", "Netzwerk");
            break;
        }
        if (showVideo_ && ShowVideo(true) != 0) {
            window::messageBox("Video ist nicht verf\xFCgbar.", "Video");
        }
        break;
    case 1:
        if (RequestBotControl(kBot) != 0) {
            window::messageBox("Bot ist nicht verf\xFCgbar.", "Bot-Anforderung");
            break;
        }
        if (DriveBot(kBot, 1, 1) != 0) {
            window::messageBox("Bot kann nicht gefahren werden.", "Bot-Ansteuerung");
            break;
        }
        SetRunning(true);
        break;
    case 2: SendWindowMessage(WM_DESTROY); break;
    default: break;
    }
}

bool MyBotLibrary::OnCycle() {
    int second = GetSensorGreen(kBot, 1) != 0 ? 1 : -1;
    int first = GetSensorGreen(kBot, 0) != 0 ? 1 : -1;
    // Sensor 1's red is read only when sensor 0 does not see the mark's red,
    // and its blue only when one of them does.
    bool redSeen = GetSensorRed(kBot, 0) == kStopRed || GetSensorRed(kBot, 1) == kStopRed;
    if (redSeen && GetSensorBlue(kBot, 1) == 0) {
        DriveBot(kBot, 0, 0);
        stoppedOnMark_ = true;
        return false;
    }
    DriveBot(kBot, first, second);
    return true;
}
