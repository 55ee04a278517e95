/*
 * Checks that delivering a velocity command and executing the simulator, repeated 10000 times,
 * leaves the allocation count unchanged; "th" is connected to an in-port so that delivering the
 * published angles is measured as well.
 */
#include <gtest/gtest.h>

#include "../common/alloc_counter.h"
#include "../common/probe.h"
#include "halmir.h"

namespace {

TEST(SimulatorAllocation, NoneInTheExecutionStepOrTheCommandPath) {
    RTC::ManualClock clock;
    probe::Owned<halmir> sim(new halmir(nullptr));
    sim->setClock(clock);
    RTC::ExecutionOptions manual;
    manual.manual = true;
    sim->initialize(manual);
    RTC::TimedDoubleSeq thData;
    RTC::InPort<RTC::TimedDoubleSeq> th("th", thData);
    ASSERT_TRUE(sim->findOutPort("th")->connect(th));
    auto* vel = static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(sim->findInPort("vel"));
    const RTC::TimedDoubleSeq cmd = probe::filled(7, 0.1);
    sim->activate();
    // Unmeasured rounds first, so that allocations made only on early use are over before the
    // count is read.
    for (int i = 0; i < 64; ++i) {
        vel->put(cmd);
        sim->tick();
    }
    const long before = alloc_counter::count().load();
    for (int i = 0; i < 10000; ++i) {
        vel->put(cmd);
        sim->tick();
    }
    EXPECT_EQ(alloc_counter::count().load() - before, 0);
}

}  // namespace
