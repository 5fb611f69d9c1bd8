// The video fields of the link's process-wide state.
#pragma once

#include <mutex>

struct VideoState {
    std::mutex videoLock;  // held by the exchange loop while a set-up rebuilds the state
};
