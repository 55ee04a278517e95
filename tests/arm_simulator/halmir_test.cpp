#include "halmir.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "../common/probe.h"
#include "../components/rig.h"

namespace {

RTC::Time at(CORBA::ULong sec, CORBA::ULong nsec) {
    RTC::Time t;
    t.sec = sec;
    t.nsec = nsec;
    return t;
}

TEST(TimeDifference, IsSecondsFromTheSecondStampToTheFirst) {
    struct Case {
        RTC::Time a, b;
        double seconds;
    } cases[] = {
        {at(5, 100), at(3, 900000000), 1.1000001},     {at(7, 0), at(7, 0), 0.0},
        {at(10, 0), at(9, 999999999), 1e-9},           {at(10, 999999999), at(10, 0), 0.999999999},
        {at(1000000, 500000000), at(999990, 0), 10.5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(calc_tm_dif(c.a, c.b), c.seconds, 1e-7 * c.seconds + 1e-15) << c.seconds;
}

TEST(Decay, IsOneUntilStaleThenExponential) {
    struct Case {
        double t;
        float factor;
    } cases[] = {
        {0.0, 1.0f},
        {0.05, 1.0f},
        {0.1, 1.0f},
        {0.3, static_cast<float>(std::exp(-1.0))},
        {1.1, static_cast<float>(std::exp(-5.0))},
        {NAN, 1.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(calc_decay(c.t, 0.1, 0.2), c.factor) << c.t;
}

RTC::TimedDoubleSeq sample(const std::vector<double>& values) {
    RTC::TimedDoubleSeq s;
    s.tm = RTC::Time{};
    s.data.length(static_cast<CORBA::ULong>(values.size()));
    for (CORBA::ULong i = 0; i < s.data.length(); ++i) s.data[i] = values[i];
    return s;
}

// The simulator in manual mode on a manual clock, on the shared rig: each
// tick is one execution, and its 10 ms sleep advances the clock by 10 ms.
class Simulator : public ::testing::Test {
  protected:
    components::Component onClock() {
        auto* made = new halmir(nullptr);
        made->setClock(clock);
        return components::Component(made);
    }
    void command(std::initializer_list<double> v) { rig.feed({"vel", probe::sample(v)}); }
    // Samples published on "th" so far, and the last one.
    int calls() const { return static_cast<int>(rig.count("th")); }
    std::vector<double> last() const { return rig.last("th"); }

    RTC::ManualClock clock;
    components::Rig rig{onClock()};
    halmir* sim = &rig.component<halmir>();
};

TEST_F(Simulator, ActivationPublishesThePoseAndHoldsItWithoutCommands) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(last(), std::vector<double>(7, 0.0));
    for (int i = 0; i < 5; ++i) sim->tick();
    EXPECT_EQ(calls(), 6);
    EXPECT_EQ(last(), std::vector<double>(7, 0.0));
}

TEST_F(Simulator, IntegratesAFreshCommandOverMeasuredTime) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);  // its sleep moves the clock 10 ms
    const std::vector<double> v = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7};
    command({v[0], v[1], v[2], v[3], v[4], v[5], v[6], 99.0});  // the 8th value is ignored
    clock.advance_ns(5000000);                                  // 5 ms more before the execution
    sim->tick();  // dt = 15 ms since activation: the time before the command counts too
    const float dt1 = calc_tm_dif(at(1, 25000000), at(1, 10000000));
    for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(last()[k], v[k] * dt1) << k;
    sim->tick();  // 10 ms later, command 15 ms old: still full strength
    const float dt2 = 0.01f;
    for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(last()[k], v[k] * dt1 + v[k] * dt2) << k;
}

TEST_F(Simulator, AnUnrenewedCommandDecaysAndTheArmComesToRest) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    command({1, 1, 1, 1, 1, 1, -2});
    for (int i = 0; i < 400; ++i) sim->tick();  // 4 s
    const auto th = sim->angles();
    // 0.1 s at full speed plus a tail of 0.2 s, and the 10 ms of activation.
    EXPECT_NEAR(th[0], 0.31, 0.01);
    EXPECT_NEAR(th[6], -0.62, 0.02);
    const double before = sim->angles()[0];
    for (int i = 0; i < 100; ++i) sim->tick();
    EXPECT_NEAR(sim->angles()[0], before, 1e-6);
}

TEST_F(Simulator, BadCommandsAreRefusedAndChangeNothing) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    command({1, 2, 3, 4, 5, 6, 7});
    sim->tick();
    const auto anglesBefore = sim->angles();
    clock.advance_ns(200000000);  // the command is 0.21 s old at the next execution
    EXPECT_THROW(command({9, 9, 9}), CORBA::BAD_PARAM);
    EXPECT_THROW(command({9, 9, 9, 9, 9, 9, NAN}), CORBA::BAD_PARAM);
    EXPECT_THROW(command({INFINITY, 9, 9, 9, 9, 9, 9}), CORBA::BAD_PARAM);
    EXPECT_EQ(sim->velocities(), (halmir::Joints{1, 2, 3, 4, 5, 6, 7}));
    sim->tick();  // still decayed by the old age: the refused commands did not restamp it
    const float decay = calc_decay(0.21, 0.1, 0.2);
    EXPECT_NEAR(sim->angles()[0] - anglesBefore[0], decay * 1.0 * 0.21, 1e-6);
}

// A joint speed beyond 1e3 rad/s (either sign) is refused in the write
// callback, with its own minor code, before anything changes: not stored,
// counted as refused by the in-port, nothing published. The simulator goes on
// publishing finite angles. The bound itself is accepted, and values past the
// seventh are not looked at.
TEST_F(Simulator, JointSpeedsBeyondTheBoundAreRefusedAndChangeNothing) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    command({1, 2, 3, 4, 5, 6, 7});
    sim->tick();
    const auto anglesBefore = sim->angles();
    const int publishedBefore = calls();
    RTC::InPortBase& port = *sim->findInPort("vel");
    const std::uint64_t acceptedBefore = port.accepted(), refusedBefore = port.refused();

    const struct {
        std::vector<double> v;
        CORBA::ULong minor;
    } refused[] = {
        {{1e3 * (1 + 1e-12), 0, 0, 0, 0, 0, 0}, RTC::MINOR_OUT_OF_RANGE},
        {{0, 0, 0, 0, 0, 0, -1000.001}, RTC::MINOR_OUT_OF_RANGE},
        {{0, 0, 0, 1.7e308, 0, 0, 0}, RTC::MINOR_OUT_OF_RANGE},
        {{0, -DBL_MAX, 0, 0, 0, 0, 0}, RTC::MINOR_OUT_OF_RANGE},
        {{0, 0, NAN, 0, 0, 0, 0}, RTC::MINOR_NON_FINITE},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.v[0] << " " << c.v[1] << " ... " << c.v[6]);
        try {
            rig.feed({"vel", sample(c.v)});
            ADD_FAILURE() << "accepted";
        } catch (const CORBA::BAD_PARAM& e) {
            EXPECT_EQ(e.minor(), c.minor);
            EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
        }
    }
    EXPECT_STREQ(RTC::describeMinor(RTC::MINOR_OUT_OF_RANGE), "value out of range");
    EXPECT_EQ(port.refused(), refusedBefore + 5);
    EXPECT_EQ(port.accepted(), acceptedBefore);
    EXPECT_EQ(calls(), publishedBefore);
    EXPECT_EQ(sim->velocities(), (halmir::Joints{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(sim->angles(), anglesBefore);

    // Still publishing, with the held command.
    sim->tick();
    EXPECT_EQ(calls(), publishedBefore + 1);
    EXPECT_NEAR(last()[6], anglesBefore[6] + 7 * 0.01, 1e-6);

    // At the bound, and with a huge eighth value: accepted.
    EXPECT_NO_THROW(command({1e3, -1e3, 0, 0, 0, 0, 1e3, 1e308}));
    EXPECT_EQ(sim->velocities(), (halmir::Joints{1e3, -1e3, 0, 0, 0, 0, 1e3}));
    EXPECT_EQ(port.accepted(), acceptedBefore + 1);
    sim->tick();
    for (double th : last()) EXPECT_TRUE(std::isfinite(th)) << th;
}

TEST_F(Simulator, DeactivationStopsAndActivationContinuesFromThePoseReached) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    command({1, 0, 0, 0, 0, 0, 0});
    for (int i = 0; i < 10; ++i) sim->tick();
    ASSERT_EQ(sim->deactivate(), RTC::RTC_OK);
    const auto reached = sim->angles();
    EXPECT_EQ(sim->velocities(), halmir::Joints{});
    command({5, 5, 5, 5, 5, 5, 5});  // stored while inactive, dropped by the activation
    const int before = calls();
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    EXPECT_EQ(calls(), before + 1);
    EXPECT_DOUBLE_EQ(last()[0], reached[0]);
    EXPECT_EQ(sim->velocities(), halmir::Joints{});
    sim->tick();
    EXPECT_EQ(sim->angles(), reached);
}

TEST_F(Simulator, ErrorAndResetStopTheArmButKeepThePose) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    command({1, 0, 0, 0, 0, 0, 0});
    sim->tick();
    const auto pose = sim->angles();
    for (auto callback : {&halmir::onError, &halmir::onReset, &halmir::onAborting}) {
        command({1, 1, 1, 1, 1, 1, 1});
        ((*sim).*callback)(0);
        EXPECT_EQ(sim->velocities(), halmir::Joints{});
        EXPECT_EQ(sim->angles(), pose);
    }
}

}  // namespace
