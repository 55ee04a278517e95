/*
 * Checks that frames put on umbrin's in-port reach a connected reader without moving the
 * allocation count, once the path has warmed up.
 */
#include <gtest/gtest.h>

#include "../common/alloc_counter.h"
#include "../common/probe.h"
#include "umbrin.h"

namespace {

TEST(CoordinateTransformAllocation, NoneInTheFramePath) {
    probe::Owned<umbrin> c(new umbrin(nullptr));
    RTC::ExecutionOptions manual;
    manual.manual = true;
    ASSERT_EQ(c->initialize(manual), RTC::RTC_OK);
    RTC::TimedDoubleSeq outData;
    RTC::InPort<RTC::TimedDoubleSeq> out("out", outData);
    ASSERT_TRUE(c->findOutPort("out")->connect(out));
    auto* in = static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(c->findInPort("in"));
    ASSERT_EQ(c->activate(), RTC::RTC_OK);

    const RTC::TimedDoubleSeq a = probe::sample({0, -1, 0, 1, 0, 0, 0, 0, 1, 1, 2, 3});
    // Runs before the counter is first read, so allocations made only for early frames are left
    // out.
    for (int i = 0; i < 64; ++i) in->put(a);
    const long before = alloc_counter::count().load();
    for (int i = 0; i < 10000; ++i) in->put(a);
    EXPECT_EQ(alloc_counter::count().load() - before, 0);
    // 64 + 10000: no frame was dropped, so the zero covers real deliveries.
    EXPECT_EQ(out.accepted(), 10064u);
}

}  // namespace
