// Joint-space Jacobian component in manual mode: the [y | I] matrix it
// publishes for each joint-velocity command, and when it publishes nothing.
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

TEST_F(JointJacobian, InactiveCommandsPublishNothing) {
    const RTC::TimedDoubleSeq cmd = probe::filled(7, 0.5);
    vel->put(cmd);
    EXPECT_EQ(published.calls, 0);
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    vel->put(probe::filled(7, 0.25));

    // Stopped by deactivation, error or reset (called directly, so only the
    // component's own flag keeps the port silent).
    for (auto stop : {&sorvat::onDeactivated, &sorvat::onError, &sorvat::onReset}) {
        ((*c).*stop)(0);
        vel->put(cmd);
        EXPECT_EQ(published.calls, 1);
        c->onActivated(0);
    }
    ASSERT_EQ(c->deactivate(), RTC::RTC_OK);
    vel->put(cmd);
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    EXPECT_EQ(published.calls, 1);
    vel->put(probe::sample({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(published.calls, 2);
    EXPECT_EQ(published.last, y_jacob({1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(JointJacobian, ShortOrNonFiniteCommandsAreRefused) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    const RTC::TimedDoubleSeq bad[] = {
        probe::sample({1, 2, 3, 4, 5, 6}),
        RTC::TimedDoubleSeq(),
        probe::sample({1, 2, 3, 4, 5, 6, NAN}),
        probe::sample({-INFINITY, 2, 3, 4, 5, 6, 7}),
    };
    for (const auto& b : bad) EXPECT_THROW(vel->put(b), CORBA::BAD_PARAM);
    EXPECT_EQ(published.calls, 0);
    vel->put(probe::sample({1, 2, 3, 4, 5, 6, 7, NAN}));  // beyond the seventh: ignored
    EXPECT_EQ(published.last, y_jacob({1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
