// A steady exchange cycle allocates nothing: every heap allocation made on the
// exchange thread between two cycle hooks is counted.
#include <atomic>
#include <cstdlib>

#include "tests/link/link_fixture.h"

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace {
thread_local bool counting = false;
std::atomic<long> allocations{0};
void count() {
    if (counting) ++allocations;
}
}  // namespace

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
extern "C" void free(void* p) { __libc_free(p); }

namespace testing_support {
namespace {

TEST_F(LinkTest, SteadyCyclesAllocateNothing) {
    struct Window {
        std::atomic<int> cycles{0};
    } window;
    SetCycleHook(
        [](void* context) {
            auto& w = *static_cast<Window*>(context);
            const int cycle = ++w.cycles;
            counting = cycle >= 10 && cycle < 210;  // from the tenth cycle on, for 200 cycles
            Drive(0, static_cast<std::int8_t>(cycle % 8), 1);
            GetPhotoSensorValue(0, 1);
        },
        &window);
    FakeServer server(serveReplies([](int cycle, const Command&) { return withStatus(cycle % 7 == 3 ? 9 : 0); }));
    ASSERT_EQ(connectTo(server), BOT_SUCCESS);
    while (window.cycles < 215) std::this_thread::sleep_for(5ms);
    CloseConnection();
    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace testing_support
