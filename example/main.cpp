// The example program: one controller, its three buttons, the window until
// the user quits. With --video the controller also shows the camera once it
// is connected; --help describes it; other arguments change nothing.
#include <cstdio>
#include <sstream>
#include <string>

#include "example/my_bot_library.h"

namespace {

const char kUsage[] =
    "usage: bot-example [--video] [-h|--help]\n"
    "A controller in a window: \"Verbinden\" connects to the bot server on localhost:3000,\n"
    "\"fahren...\" takes bot 0 and follows the track to the red mark, \"Beenden\" quits.\n"
    "  --video     show the camera's picture in a second window once connected\n"
    "  -h, --help  print this text and exit\n";

bool hasWord(const char* commandLine, const char* wanted) {
    std::istringstream words(commandLine ? commandLine : "");
    for (std::string word; words >> word;) {
        if (word == wanted) return true;
    }
    return false;
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE, char* commandLine, int showCommand) {
    if (hasWord(commandLine, "--help") || hasWord(commandLine, "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    MyBotLibrary controller(instance, showCommand, hasWord(commandLine, "--video"));
    controller.AddButton("Verbinden", 0);
    controller.AddButton("fahren...", 1);
    controller.AddButton("Beenden", 2);
    controller.RunMessageLoop();
    return 0;
}
