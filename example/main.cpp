// The example program: one controller, its three buttons, the window until
// the user quits.
#include "example/my_bot_library.h"

int WinMain(HINSTANCE instance, HINSTANCE, char*, int showCommand) {
    MyBotLibrary controller(instance, showCommand);
    controller.AddButton("Verbinden", 0);
    controller.AddButton("fahren...", 1);
    controller.AddButton("Beenden", 2);
    controller.RunMessageLoop();
    return 0;
}
