// Counts heap allocations made on chosen threads, by replacing malloc and its
// relatives for the whole program that links this. Not for sanitizer builds,
// which replace malloc themselves.
#pragma once

namespace allocation_counter {

// Counts, or stops counting, the allocations of the calling thread.
void countThisThread(bool on);
// Allocations counted so far, on every thread that counted.
long counted();
// The bytes those allocations asked for (a realloc counts its whole new size).
long long bytesCounted();

}  // namespace allocation_counter
