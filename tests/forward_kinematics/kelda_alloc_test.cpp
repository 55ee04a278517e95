/*
 * Feeds joint angles to a component through its in-port, with in-ports connected to both outputs,
 * and checks that a sample allocates nothing once it is warmed up.
 */
#include <gtest/gtest.h>

#include "../common/alloc_counter.h"
#include "../common/probe.h"
#include "kelda.h"

namespace {

TEST(KeldaAllocation, NoneInExecFk) {
    probe::Owned<kelda> fk(new kelda(nullptr));
    RTC::ExecutionOptions manual;
    manual.manual = true;
    fk->initialize(manual);
    RTC::TimedDoubleSeq frameData, jacobData;
    RTC::InPort<RTC::TimedDoubleSeq> frameIn("frame", frameData), jacobIn("jacob", jacobData);
    ASSERT_TRUE(fk->findOutPort("frame")->connect(frameIn));
    ASSERT_TRUE(fk->findOutPort("jacob")->connect(jacobIn));
    auto* th = static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(fk->findInPort("th"));
    fk->activate();
    RTC::TimedDoubleSeq angles = probe::filled(7, 0.3);
    for (int i = 0; i < 64; ++i) th->put(angles);
    // Counting starts after 64 warm-up samples, so storage set up on first use is left out.
    const long before = alloc_counter::count().load();
    for (int i = 0; i < 10000; ++i) {
        angles.data[0] = i * 1e-4;
        th->put(angles);
    }
    EXPECT_EQ(alloc_counter::count().load() - before, 0);
    // 64 + 10000 samples arrived, so the zero above was measured with frames really being
    // published.
    EXPECT_EQ(frameIn.accepted(), 10064u);
}

}  // namespace
