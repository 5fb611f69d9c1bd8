// A live window on the arena: the same picture as the video, larger, with
// the bot numbers on the bots, and beside it a panel with the world time,
// a sign while paused, each bot's colour, holder and cycles, the clients
// and a scale bar. The drawing grows with the window and keeps the arena's
// proportions. It runs on the thread that calls run(); the server's thread
// hands it each new state through publish().
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/game/snapshot.h"
#include "sim/world/world.h"

class Viewer {
public:
    // Empty when the window can be shown; otherwise why not, e.g. "no
    // display" (the server then runs headless).
    static std::string unavailable();

    explicit Viewer(const World& world);  // shows this world until the first publish()
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    void publish(const World& world, Snapshot snapshot);  // any thread
    // Shows the window until the user closes it or close() is called.
    void run();
    void close();  // any thread

private:
    class ArenaWindow;
    static void refresh(void* self);

    std::mutex mutex_;
    World latest_;
    Snapshot snapshot_;
    std::atomic<bool> closeRequested_{false};
    std::unique_ptr<ArenaWindow> window_;
};
