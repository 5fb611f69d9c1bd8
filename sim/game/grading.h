// Grading a run: a condition on the world that ends it ("bot 0 stopped on
// mark", "bot 2 in box 0 0 500 500"), the path each driven bot covered, and
// the one-line summary botsim prints at the end.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/world/world.h"

struct Condition {
    enum class Kind { StoppedOnMark, InBox };
    Kind kind = Kind::StoppedOnMark;
    std::size_t bot = 0;
    Vec2 low;   // InBox: the south-west corner
    Vec2 high;  // and the north-east one
    std::string text;
};

// "bot N stopped on mark" or "bot N in box X0 Y0 X1 Y1" (any two opposite
// corners, mm); throws std::invalid_argument that says what is wrong.
Condition parseCondition(const std::string& text);

class Grading {
public:
    // Follows the world from `start` on.
    Grading(Condition condition, const World& start);

    // After every step of the world, and when it starts afresh; true once
    // the condition holds. Neither holds for a bot that no client has driven
    // yet. A bot has stopped on the mark when its drive byte now turns no
    // wheel and a sensor sees the mark.
    bool observe(const World& world);
    bool held() const { return held_; }
    // The world time followed so far, across fresh starts.
    std::chrono::milliseconds worldTime() const;

    // "held: ..." or "not held: ..." with the cycles (the most of any one
    // client), the world time, the path length of each bot driven and, when
    // no client drove the condition's bot, that.
    std::string summary(std::uint64_t cycles) const;

private:
    bool holds(const World& world) const;

    Condition condition_;
    bool held_ = false;
    std::uint64_t lastStep_;
    std::uint64_t steps_ = 0;  // of world time, across fresh starts
    std::array<Vec2, wire::kBotCount> lastPositions_{};
    std::array<double, wire::kBotCount> paths_{};
    std::array<bool, wire::kBotCount> driven_{};
};

// Calls expire() on a thread of its own once `limit` has passed, unless it
// is destroyed before.
class Timeout {
public:
    Timeout(std::chrono::milliseconds limit, std::function<void()> expire);
    ~Timeout();
    Timeout(const Timeout&) = delete;
    Timeout& operator=(const Timeout&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cancelled_;
    bool cancelling_ = false;
    std::thread thread_;
};
