// Counts heap allocations on the per-sample path. The whole program's
// operator new is replaced, so this test lives in a binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "probe.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(Allocation, NonePerSampleOnAnInProcessHop) {
    probe::Owned<probe::Probe> a(new probe::Probe()), b(new probe::Probe());
    RTC::ExecutionOptions manual;
    manual.manual = true;
    a->initialize(manual);
    b->initialize(manual);
    a->activate();
    b->activate();
    probe::Recorder sink;  // its vector assignment allocates only the first time
    b->in.setOnWrite(&sink);
    ASSERT_TRUE(a->out.connect(b->in));
    for (int i = 0; i < 64; ++i) a->publish(i);  // fills every ring slot once
    const long before = g_allocations.load();
    for (int i = 0; i < 10000; ++i) a->publish(i);
    EXPECT_EQ(g_allocations.load() - before, 0);
    EXPECT_EQ(sink.calls, 10064);
}

}  // namespace
