// What the compiler's C++ code takes from the static runtime, on libc++:
// operator new and delete, the guard of function-local statics, and the
// vtable that the compiler's type descriptors name.
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <new>

// The vtable that the compiler's type descriptors point to: they are never
// destroyed, so its one slot, the deleting destructor, is never called.
extern "C" const void* const botTypeDescriptorVtable[1] = {nullptr};
#pragma comment(linker, "/alternatename:??_7type_info@@6B@=botTypeDescriptorVtable")

void* operator new(std::size_t size) {
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* memory = _aligned_malloc(size ? size : 1, static_cast<std::size_t>(alignment))) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { _aligned_free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { _aligned_free(memory); }

// A function-local static's guard is 0 before its initialisation, -1 while a
// thread runs it, then the epoch that ended it; each thread keeps the epoch
// it last saw, so that a guard at or below it needs no lock.
namespace {
SRWLOCK guardLock = SRWLOCK_INIT;
CONDITION_VARIABLE guardDone = CONDITION_VARIABLE_INIT;
int lastEpoch = INT_MIN;
}  // namespace

extern "C" {
__declspec(thread) int _Init_thread_epoch = INT_MIN;

void __cdecl _Init_thread_header(int* guard) {
    AcquireSRWLockExclusive(&guardLock);
    while (*guard == -1) SleepConditionVariableSRW(&guardDone, &guardLock, INFINITE, 0);
    if (*guard == 0) {
        *guard = -1;
    } else {
        _Init_thread_epoch = lastEpoch;
    }
    ReleaseSRWLockExclusive(&guardLock);
}

void __cdecl _Init_thread_footer(int* guard) {
    AcquireSRWLockExclusive(&guardLock);
    *guard = ++lastEpoch;
    _Init_thread_epoch = lastEpoch;
    ReleaseSRWLockExclusive(&guardLock);
    WakeAllConditionVariable(&guardDone);
}

void __cdecl _Init_thread_abort(int* guard) {
    AcquireSRWLockExclusive(&guardLock);
    *guard = 0;
    ReleaseSRWLockExclusive(&guardLock);
    WakeAllConditionVariable(&guardDone);
}
}
