/*
 * Turns a typed condition into a test on the world and gathers the figures for the closing
 * summary. The Grading constructor takes the starting positions; each observe() then adds steps
 * and path lengths and asks holds() until the condition has held once. summary() and worldTime()
 * only read those totals. Timeout stands apart: its thread sleeps until the limit passes or the
 * destructor wakes it.
 */
#include "sim/game/grading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "sim/game/motion_log.h"

namespace {

// std::stod stops at the first character it cannot use, so the whole word must have been used:
// "12mm" uses 2 of 4 characters and is refused. It also reads "nan" and "inf", which isfinite
// turns away.
double number(const std::string& word, const char* what) {
    std::size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(word, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != word.size() || !std::isfinite(value))
        throw std::invalid_argument(std::string(what) + " must be a number, not \"" + word + "\"");
    return value;
}

}  // namespace

Condition parseCondition(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    const char* kForms = "expected \"bot N stopped on mark\" or \"bot N in box X0 Y0 X1 Y1\"";
    if (words.size() < 2 || words[0] != "bot") throw std::invalid_argument(kForms);
    Condition condition;
    condition.text = text;
    // Exactly one digit below kBotCount, so that the subtraction below gives a valid index into
    // the per-bot arrays.
    if (words[1].size() != 1 || words[1][0] < '0' || words[1][0] >= '0' + static_cast<int>(wire::kBotCount))
        throw std::invalid_argument("the bot must be 0 to 7, not \"" + words[1] + "\"");
    condition.bot = static_cast<std::size_t>(words[1][0] - '0');
    const std::vector<std::string> rest(words.begin() + 2, words.end());
    if (rest == std::vector<std::string>{"stopped", "on", "mark"}) {
        condition.kind = Condition::Kind::StoppedOnMark;
        return condition;
    }
    if (rest.size() == 6 && rest[0] == "in" && rest[1] == "box") {
        const double x0 = number(rest[2], "X0"), y0 = number(rest[3], "Y0");
        const double x1 = number(rest[4], "X1"), y1 = number(rest[5], "Y1");
        condition.kind = Condition::Kind::InBox;
        // Sorting each axis lets holds() compare from low to high: "500 0 0 300" gives low (0, 0)
        // and high (500, 300).
        condition.low = {std::min(x0, x1), std::min(y0, y1)};
        condition.high = {std::max(x0, x1), std::max(y0, y1)};
        return condition;
    }
    throw std::invalid_argument(kForms);
}

Grading::Grading(Condition condition, const World& start) : condition_(std::move(condition)), lastStep_(start.steps()) {
    for (std::size_t i = 0; i < wire::kBotCount; ++i) lastPositions_[i] = start.bot(i).position;
}

bool Grading::observe(const World& world) {
    if (world.steps() < lastStep_) {
        // The world started afresh: its jump back is no path.
        for (std::size_t i = 0; i < wire::kBotCount; ++i) lastPositions_[i] = world.bot(i).position;
    }
    // The counts are unsigned, and the min keeps a fresh start from wrapping: going from step 900
    // to 901 adds 1, from 900 back to 0 adds 0.
    steps_ += world.steps() - std::min(world.steps(), lastStep_);
    lastStep_ = world.steps();
    for (std::size_t i = 0; i < wire::kBotCount; ++i) {
        const Bot& bot = world.bot(i);
        if (asksToMove(bot.driveByte)) driven_[i] = true;
        paths_[i] += length(bot.position - lastPositions_[i]);
        lastPositions_[i] = bot.position;
    }
    // Once held, it stays held, even if the bot later leaves the box.
    if (!held_ && holds(world)) held_ = true;
    return held_;
}

std::chrono::milliseconds Grading::worldTime() const {
    return std::chrono::milliseconds(std::llround(static_cast<double>(steps_) * physics::kStepSeconds * 1000.0));
}

bool Grading::holds(const World& world) const {
    // A bot no client has driven says nothing about a controller.
    if (!driven_[condition_.bot]) return false;
    const Bot& bot = world.bot(condition_.bot);
    switch (condition_.kind) {
    case Condition::Kind::StoppedOnMark: return !asksToMove(bot.driveByte) && onMark(world, bot);
    case Condition::Kind::InBox:
        return bot.position.x >= condition_.low.x && bot.position.x <= condition_.high.x &&
               bot.position.y >= condition_.low.y && bot.position.y <= condition_.high.y;
    }
    return false;
}

std::string Grading::summary(std::uint64_t cycles) const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(steps_) * physics::kStepSeconds);
    std::string line = std::string(held_ ? "held" : "not held") + ": \"" + condition_.text + "\" after " +
                       std::to_string(cycles) + " cycles and " + seconds + " s of world time; path length:";
    bool any = false;
    for (std::size_t i = 0; i < wire::kBotCount; ++i) {
        if (!driven_[i]) continue;
        line += std::string(any ? ", " : " ") + "bot " + std::to_string(i) + " " +
                std::to_string(std::lround(paths_[i])) + " mm";
        any = true;
    }
    if (!any) line += " no bot driven";
    if (!driven_[condition_.bot]) line += "; no client drove bot " + std::to_string(condition_.bot);
    return line;
}

// wait_for returns the flag's value, so expire() runs only if the limit passed without a
// cancellation. thread_ is the last member declared, so the mutex, the condition variable and the
// flag exist before the thread uses them.
Timeout::Timeout(std::chrono::milliseconds limit, std::function<void()> expire)
    : thread_([this, limit, expire = std::move(expire)] {
          std::unique_lock lock(mutex_);
          if (!cancelled_.wait_for(lock, limit, [this] { return cancelling_; })) expire();
      }) {}

// The flag changes under the mutex so that the wake-up cannot fall between the thread's test and
// its sleep. The join also waits for an expire() already running.
Timeout::~Timeout() {
    {
        std::lock_guard lock(mutex_);
        cancelling_ = true;
    }
    cancelled_.notify_all();
    thread_.join();
}
