// How long a client's replies took inside botsim, from its command read to
// the last byte of its reply sent: the last kKept of them, for the control
// channel's state.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>

class ReplyTimes {
public:
    static constexpr std::size_t kKept = 256;

    void record(std::chrono::microseconds time) { times_[count_++ % kKept] = time.count(); }

    // The 99th percentile of those kept, in microseconds; 0 before the first.
    std::int64_t percentile99() const {
        const std::size_t kept = std::min(count_, kKept);
        if (kept == 0) return 0;
        std::array<std::int64_t, kKept> sorted = times_;
        const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(kept))) - 1;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank),
                         sorted.begin() + static_cast<std::ptrdiff_t>(kept));
        return sorted[rank];
    }

private:
    std::array<std::int64_t, kKept> times_{};
    std::size_t count_ = 0;
};
