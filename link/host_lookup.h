// The host look-up of Connect, bounded in time: a resolver may take far
// longer than a caller can wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/socket.h"

enum class LookupOutcome { found, notFound, timedOut, noThread };

// A dotted address is taken at once; a name is looked up with lookup on a
// thread of its own, waited for at most limit. A look-up that outlives the
// wait runs to its end on its own and then frees everything it holds.
LookupOutcome lookUpHost(const std::string& host, net::HostLookup lookup, std::chrono::milliseconds limit,
                         std::uint32_t& address);
