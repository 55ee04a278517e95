// Joint-space Jacobian component in manual mode: the [y | I] matrix it
// publishes for each joint-velocity command. (What every component does
// while inactive or with refused samples is checked in tests/components.)
#include "sorvat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../common/probe.h"
#include "../components/rig.h"

namespace {

// [y | I] row by row, 7 rows of 8, written out independently of the component.
std::vector<double> y_jacob(const std::vector<double>& y) {
    std::vector<double> m(56, 0.0);
    for (int i = 0; i < 7; ++i) m[8 * i] = y[i];
    for (int one : {1, 10, 19, 28, 37, 46, 55}) m[one] = 1.0;
    return m;
}

// The component on the shared rig, which records what "y_jacob" publishes.
class JointJacobian : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(c->findInPort("vel"), nullptr); }
    void command(std::initializer_list<double> v) { rig.feed({"vel", probe::sample(v)}); }
    int calls() const { return static_cast<int>(rig.count("y_jacob")); }

    components::Rig rig{components::Component(new sorvat(nullptr))};
    sorvat* c = &rig.component<sorvat>();
};

TEST_F(JointJacobian, EachCommandPublishesOneAugmentedMatrix) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    c->tick();
    EXPECT_EQ(calls(), 0);  // activation and execution publish nothing

    command({0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7});
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(rig.last("y_jacob"), y_jacob({0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7}));

    command({-1, 0, 0, 0, 0, 0, 2});
    EXPECT_EQ(calls(), 2);
    EXPECT_EQ(rig.last("y_jacob"), y_jacob({-1, 0, 0, 0, 0, 0, 2}));
}

}  // namespace
