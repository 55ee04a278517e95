// Joint-space Jacobian component in manual mode: the [y | I] matrix it
// publishes for each joint-velocity command. (What every component does
// while inactive or with refused samples is checked in tests/components.)
#include "sorvat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../common/probe.h"

namespace {

// [y | I] row by row, 7 rows of 8, written out independently of the component.
std::vector<double> y_jacob(const std::vector<double>& y) {
    std::vector<double> m(56, 0.0);
    for (int i = 0; i < 7; ++i) m[8 * i] = y[i];
    for (int one : {1, 10, 19, 28, 37, 46, 55}) m[one] = 1.0;
    return m;
}

class JointJacobian : public ::testing::Test {
  protected:
    void SetUp() override {
        c.reset(new sorvat(nullptr));
        RTC::ExecutionOptions manual;
        manual.manual = true;
        ASSERT_EQ(c->initialize(manual), RTC::RTC_OK);
        yIn.setOnWrite(&published);
        ASSERT_TRUE(c->findOutPort("y_jacob")->connect(yIn));
        vel = static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(c->findInPort("vel"));
        ASSERT_NE(vel, nullptr);
    }

    probe::Owned<sorvat> c;
    RTC::TimedDoubleSeq yData;
    RTC::InPort<RTC::TimedDoubleSeq> yIn{"y_jacob", yData};
    probe::Recorder published;
    RTC::InPort<RTC::TimedDoubleSeq>* vel = nullptr;
};

TEST_F(JointJacobian, EachCommandPublishesOneAugmentedMatrix) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    c->tick();
    EXPECT_EQ(published.calls, 0);  // activation and execution publish nothing

    vel->put(probe::sample({0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7, 99.0}));  // 8th ignored
    EXPECT_EQ(published.calls, 1);
    EXPECT_EQ(published.last, y_jacob({0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7}));

    vel->put(probe::sample({-1, 0, 0, 0, 0, 0, 2}));
    EXPECT_EQ(published.calls, 2);
    EXPECT_EQ(published.last, y_jacob({-1, 0, 0, 0, 0, 0, 2}));
}

}  // namespace
