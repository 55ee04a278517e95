/*
 * Drives a component through repeated moves from a start frame to a goal and checks that, once
 * warmed up, neither the reference nor the current frame path allocates. In-ports connected to its
 * outputs count the samples, which shows that the measured rounds did publish.
 */
#include <gtest/gtest.h>

#include "../common/alloc_counter.h"
#include "../common/probe.h"
#include "brisko.h"

namespace {

RTC::TimedDoubleSeq frame_at(double x) {
    return probe::sample({1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 1000});
}

TEST(FrameControlAllocation, NoneInTheReferenceOrCurrentFramePath) {
    probe::Owned<brisko> c(new brisko(nullptr));
    RTC::ExecutionOptions manual;
    manual.manual = true;
    ASSERT_EQ(c->initialize(manual), RTC::RTC_OK);
    RTC::TimedDoubleSeq velData;
    RTC::InPort<RTC::TimedDoubleSeq> vel("vel", velData);
    RTC::TimedLong stateData;
    RTC::InPort<RTC::TimedLong> state("state", stateData);
    ASSERT_TRUE(c->findOutPort("vel")->connect(vel));
    ASSERT_TRUE(c->findOutPort("state")->connect(state));
    auto* ref = static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(c->findInPort("ref_frm"));
    auto* cur = static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(c->findInPort("cur_frm"));
    ASSERT_EQ(c->activate(), RTC::RTC_OK);

    // Each round publishes both reach states and a velocity on the way.
    const RTC::TimedDoubleSeq start = frame_at(100), goal = frame_at(400);
    // The reference has to come first: it reports state 0 again, so the arrival at the end of the
    // round counts as a new one and state 1 is published every time.
    auto round = [&] {
        ref->put(goal);   // state 0
        cur->put(start);  // moving
        cur->put(goal);   // state 1
    };
    for (int i = 0; i < 64; ++i) round();
    const std::uint64_t statesBefore = state.accepted();
    const long before = alloc_counter::count().load();
    for (int i = 0; i < 10000; ++i) round();
    EXPECT_EQ(alloc_counter::count().load() - before, 0);
    // Each round gives two states, and two velocities since only current frames publish one: 10000
    // * 2 = 20000, plus 64 * 2 velocities from the warm-up.
    EXPECT_EQ(state.accepted() - statesBefore, 20000u);
    EXPECT_EQ(vel.accepted(), 64u * 2 + 20000u);
}

}  // namespace
