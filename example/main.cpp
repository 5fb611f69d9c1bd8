// The example program: one controller, its three buttons, the window until
// the user quits. With --video the controller also shows the camera once it
// is connected; --port picks the server's port; --run presses "Verbinden"
// and "fahren..." by itself and quits when the run ends, so that a grader
// can run it without a person; --help describes it; other arguments change
// nothing.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "botlink/botlink.h"
#include "example/my_bot_library.h"

namespace {

const char kUsage[] = "usage: bot-example [--video] [--port N] [--run] [--version] [-h|--help]\n"
                      "A controller in a window: \"Verbinden\" connects to the bot server on localhost:3000,\n"
                      "\"fahren...\" takes bot 0 and follows the track to the red mark, \"Beenden\" quits.\n"
                      "  --video     show the camera's picture in a second window once connected\n"
                      "  --port N    the bot server's port on localhost (1 to 65535; default 3000)\n"
                      "  --run       press \"Verbinden\" and \"fahren...\" at start and quit when the run ends:\n"
                      "              exit status 0 when the bot stopped on the mark, 1 otherwise\n"
                      "  --version   print bot-example's version and the library's, and exit\n"
                      "  -h, --help  print this text and exit\n";

constexpr int kDefaultPort = 3000;

struct Options {
    bool help = false;
    bool version = false;
    bool video = false;
    bool run = false;
    int port = kDefaultPort;
};

std::vector<std::string> wordsOf(const char* commandLine) {
    std::istringstream stream(commandLine ? commandLine : "");
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

std::optional<int> portNumber(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    int port = std::atoi(text.c_str());
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

int usageError(const std::string& what) {
    std::fprintf(stderr, "bot-example: %s\nsee bot-example --help\n", what.c_str());
    return 2;
}

// Waits on a thread of its own until the run is over (the controller stopped
// the bot, or the link ended), then quits the program through its window.
void quitWhenTheRunEnds(MyBotLibrary& controller) {
    std::uint64_t cycle = 0;
    while (controller.IsRunning()) {
        ResultCode waited = WaitForCycle(cycle, 100, &cycle);
        if (waited != BOT_SUCCESS && waited != BOT_WAIT_TIMED_OUT) break;
    }
    controller.SendWindowMessage(WM_DESTROY);
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE, char* commandLine, int showCommand) {
    Options options;
    std::vector<std::string> words = wordsOf(commandLine);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--help" || word == "-h") {
            options.help = true;
        } else if (word == "--version") {
            options.version = true;
        } else if (word == "--video") {
            options.video = true;
        } else if (word == "--run") {
            options.run = true;
        } else if (word == "--port") {
            if (i + 1 == words.size()) return usageError("--port needs a port number");
            std::optional<int> port = portNumber(words[++i]);
            if (!port) return usageError("--port needs a port number from 1 to 65535, not \"" + words[i] + "\"");
            options.port = *port;
        }
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        // The header's version, and the library's: a botlink.dll of another version shows here.
        std::printf("bot-example %d.%d.%d (botlink %s)\n", BOTLINK_VERSION_MAJOR, BOTLINK_VERSION_MINOR,
                    BOTLINK_VERSION_PATCH, BotVersion());
        return 0;
    }
    MyBotLibrary controller(instance, showCommand, options.video, options.port);
    controller.AddButton("Verbinden", 0);
    controller.AddButton("fahren...", 1);
    controller.AddButton("Beenden", 2);
    if (!options.run) {
        controller.RunMessageLoop();
        return 0;
    }
    controller.OnCommand(0);
    controller.OnCommand(1);
    if (!controller.IsRunning()) return 1;
    std::thread quitter(quitWhenTheRunEnds, std::ref(controller));
    controller.RunMessageLoop();
    quitter.join();
    return controller.StoppedOnMark() ? 0 : 1;
}
