// The example program: one controller, its three buttons, the window until
// the user quits. With --video the controller also shows the camera once it
// is connected; other arguments change nothing.
#include <sstream>
#include <string>

#include "example/my_bot_library.h"

namespace {

bool asksForVideo(const char* commandLine) {
    std::istringstream words(commandLine ? commandLine : "");
    for (std::string word; words >> word;) {
        if (word == "--video") return true;
    }
    return false;
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE, char* commandLine, int showCommand) {
    MyBotLibrary controller(instance, showCommand, asksForVideo(commandLine));
    controller.AddButton("Verbinden", 0);
    controller.AddButton("fahren...", 1);
    controller.AddButton("Beenden", 2);
    controller.RunMessageLoop();
    return 0;
}
