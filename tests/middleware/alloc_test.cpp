// Counts heap allocations on the per-sample path. The whole program's
// operator new is replaced, so this test lives in a binary of its own.
#include <gtest/gtest.h>

#include "../common/alloc_counter.h"
#include "../common/probe.h"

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
    const long before = alloc_counter::count().load();
    for (int i = 0; i < 10000; ++i) a->publish(i);
    EXPECT_EQ(alloc_counter::count().load() - before, 0);
    EXPECT_EQ(sink.calls, 10064);
}

}  // namespace
