/*
 * Stands in for the C library's allocation functions: each one records the size asked for, then
 * lets glibc's own __libc_ function do the work. The switch belongs to a thread, but the totals
 * are shared and never go back to zero, so a measurement is the difference between two readings. A
 * request is counted before it is served, even if it then fails.
 */
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace {
// The constant initialiser leaves no code to run on first use, which may be inside malloc.
thread_local bool counting = false;
std::atomic<long> allocations{0};
std::atomic<long long> bytes{0};
void count(std::size_t size) {
    if (!counting) return;
    ++allocations;
    bytes += static_cast<long long>(size);
}
}  // namespace

namespace allocation_counter {
void countThisThread(bool on) { counting = on; }
long counted() { return allocations.load(); }
long long bytesCounted() { return bytes.load(); }
}  // namespace allocation_counter

extern "C" void* malloc(std::size_t size) {
    count(size);
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    count(n * size);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
    count(size);
    return __libc_realloc(p, size);
}
extern "C" void* memalign(std::size_t alignment, std::size_t size) {
    count(size);
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count(size);
    *out = __libc_memalign(alignment, size);
    // posix_memalign hands its error back as the result.
    return *out != nullptr ? 0 : ENOMEM;
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count(size);
    return __libc_memalign(alignment, size);
}
extern "C" void free(void* p) { __libc_free(p); }
