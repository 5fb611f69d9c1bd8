// A controller on the installed host class: connects to the server on
// localhost:PORT, takes bot 0 and drives it from its cycle hook.
#include <botlink/botlink.h>

#include <botlink/host/vex_bot_library.h>  // the installed path, as a user writes it

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Takes bot 0 on a local server, drives it at 3, 3 from the cycle hook and exits with 0 only if
// its position has changed. main connects, requests control, notes the start position and then
// sets the host running; it polls IsRunning to see the cycles end, which OnCycle asks for by
// returning false.
class Driver : public VexBotLibrary {
public:
    using VexBotLibrary::VexBotLibrary;
    // By the time the base destructor runs, cycles is destroyed and a call to OnCycle would no
    // longer reach this class, so Retire has to come here.
    ~Driver() { Retire(); }
    bool OnCycle() {
        DriveBot(0, 3, 3);
        // The 100th call returns false; the 99th still returns true.
        return ++cycles < 100;
    }
    std::atomic<int> cycles{0};
};

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: drive_bot_host PORT\n", stderr);
        return 2;
    }
    Driver controller(nullptr, 0);
    if (int result = controller.ConnectToServer("localhost", std::atoi(argv[1]), "1")) {
        std::fprintf(stderr, "ConnectToServer: %d\n", result);
        return 1;
    }
    if (int result = controller.RequestBotControl(0)) {
        std::fprintf(stderr, "RequestBotControl: %d\n", result);
        return 1;
    }
    const int x = controller.GetBotX(0), y = controller.GetBotY(0);
    controller.SetRunning(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (controller.IsRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (controller.IsRunning()) {
        std::fprintf(stderr, "drive_bot_host: %d cycles in 30 s, not 100\n", controller.cycles.load());
        return 1;
    }
    controller.DriveBot(0, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int nowX = controller.GetBotX(0), nowY = controller.GetBotY(0);
    std::printf("bot 0 drove from (%d, %d) to (%d, %d) in %d cycles\n", x, y, nowX, nowY, controller.cycles.load());
    CloseConnection();
    return nowX != x || nowY != y ? 0 : 1;
}
