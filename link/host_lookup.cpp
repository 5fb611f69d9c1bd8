/*
 * Turns a host into an IPv4 address: dotted text is parsed in place, while a name goes to a
 * detached thread that hands its result back through a mutex-guarded block and a condition
 * variable.
 */
#include "link/host_lookup.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Shared by the waiting Connect and the look-up's thread; whichever lets go
// last frees it.
struct PendingLookup {
    std::string host;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool found = false;
    std::uint32_t address = 0;
};

}  // namespace

LookupOutcome lookUpHost(const std::string& host, net::HostLookup lookup, std::chrono::milliseconds limit,
                         std::uint32_t& address) {
    if (net::parseDottedIPv4(host.c_str(), address)) return LookupOutcome::found;

    auto pending = std::make_shared<PendingLookup>();
    pending->host = host;
    try {
        std::thread([pending, lookup] {
            std::uint32_t found = 0;
            // Runs before the lock is taken: wait_for must retake it to return, so holding it here
            // would defeat the limit.
            const bool ok = lookup(pending->host.c_str(), found);
            std::lock_guard<std::mutex> guard(pending->lock);
            pending->done = true;
            pending->found = ok;
            pending->address = found;
            pending->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return LookupOutcome::noThread;
    }

    std::unique_lock<std::mutex> guard(pending->lock);
    // The predicate also catches a result stored before the wait began, whose notification nobody
    // heard.
    if (!pending->finished.wait_for(guard, limit, [&] { return pending->done; })) return LookupOutcome::timedOut;
    if (!pending->found) return LookupOutcome::notFound;
    address = pending->address;
    return LookupOutcome::found;
}
