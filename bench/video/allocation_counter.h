// Counts the heap allocations a thread makes while counting is on, by
// replacing the C allocator's entry points in this program.
#pragma once

namespace allocation_counter {

void start();
// Stops counting; returns the allocations since start().
long stop();

}  // namespace allocation_counter
