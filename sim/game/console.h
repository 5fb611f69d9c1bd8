// The stream the event log writes to, as the platform offers it: a write
// that waits only so long for room, and learns that the reader has gone
// instead of being ended by it. Only console_posix.cpp knows the platform.
#pragma once

#include <cstddef>
#include <cstdio>

namespace console {

constexpr long kGone = -1;  // the stream cannot take any more, ever (its reader has gone)

// Writes some of data within limitMs: the bytes written (0 when there was
// no room in time) or kGone.
long writeSome(std::FILE* out, const char* data, std::size_t size, int limitMs);

}  // namespace console
