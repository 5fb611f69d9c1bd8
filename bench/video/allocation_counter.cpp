/*
 * Replaces malloc and its relatives for the whole program, so that each call first passes through
 * count and then goes on to glibc's own allocator under its __libc_ name. Calling malloc there
 * instead would recurse without end. start and stop bracket the work to measure and have to run on
 * the same thread as that work.
 */
#include "allocation_counter.h"

#include <cerrno>
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);

namespace {
// Thread-local, so allocations on other threads neither count nor need a lock.
thread_local bool counting = false;
thread_local long allocations = 0;
void count() {
    if (counting) ++allocations;
}
}  // namespace

namespace allocation_counter {
void start() {
    allocations = 0;
    counting = true;
}
long stop() {
    counting = false;
    return allocations;
}
}  // namespace allocation_counter

extern "C" void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
    count();
    return __libc_realloc(p, size);
}
extern "C" void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count();
    *out = __libc_memalign(alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
