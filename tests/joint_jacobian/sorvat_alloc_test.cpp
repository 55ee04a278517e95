/*
 * Counts the heap allocations made while 10000 joint-velocity samples pass from the in-port
 * through the component to a connected port, and expects none.
 */
#include <gtest/gtest.h>

#include "../common/alloc_counter.h"
#include "../common/probe.h"
#include "sorvat.h"

namespace {

TEST(JointJacobianAllocation, NoneInTheCommandPath) {
    probe::Owned<sorvat> c(new sorvat(nullptr));
    RTC::ExecutionOptions manual;
    manual.manual = true;
    ASSERT_EQ(c->initialize(manual), RTC::RTC_OK);
    RTC::TimedDoubleSeq yData;
    RTC::InPort<RTC::TimedDoubleSeq> y("y_jacob", yData);
    ASSERT_TRUE(c->findOutPort("y_jacob")->connect(y));
    auto* vel = static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(c->findInPort("vel"));
    ASSERT_EQ(c->activate(), RTC::RTC_OK);

    const RTC::TimedDoubleSeq cmd = probe::filled(7, 0.1);
    // These puts come before the counter is read, so allocations made on first use stay outside
    // the measurement; the port still accepts them, hence 64 + 10000 = 10064 below.
    for (int i = 0; i < 64; ++i) vel->put(cmd);
    const long before = alloc_counter::count().load();
    for (int i = 0; i < 10000; ++i) vel->put(cmd);
    EXPECT_EQ(alloc_counter::count().load() - before, 0);
    EXPECT_EQ(y.accepted(), 10064u);
}

}  // namespace
