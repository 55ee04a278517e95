// Frame-control component in manual mode: what it publishes on "vel" and
// "state" for sequences of reference and current frames, around activation,
// and for refused planner parameters.
#include "brisko.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../common/probe.h"
#include "../common/restarts.h"
#include "../components/rig.h"

namespace {

// A frame payload: rotation about z by rot_z, row by row, then the position.
RTC::TimedDoubleSeq frame(double x, double y, double z, double rot_z = 0.0) {
    double m[3][3];
    mc(rot_z, m);
    return probe::sample(
        {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2], x, y, z});
}

// The component on the shared rig, which records what it publishes on
// "vel" and "state"; its planner servant called directly.
class FrameControl : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(c->findInPort("ref_frm") && c->findInPort("cur_frm"));
        ASSERT_EQ(c->corbaPorts().size(), 1u);
        ASSERT_EQ(c->corbaPorts()[0]->providers().size(), 1u);
        planner = dynamic_cast<ComFrmCtrlSVC_impl*>(c->corbaPorts()[0]->providers()[0].servant);
        ASSERT_NE(planner, nullptr);
    }

    void ref(const RTC::TimedDoubleSeq& sample) { rig.feed({"ref_frm", sample}); }
    void cur(const RTC::TimedDoubleSeq& sample) { rig.feed({"cur_frm", sample}); }
    // Velocities published so far; every state published, in order.
    int velCalls() const { return static_cast<int>(rig.count("vel")); }
    std::vector<int> states() const {
        std::vector<int> seen;
        for (const components::Published& p : rig.published())
            if (p.port == "state") seen.push_back(static_cast<int>(p.values[0]));
        return seen;
    }

    void expect_vel(const std::vector<double>& expected) {
        const std::vector<double> last = rig.last("vel");
        ASSERT_EQ(last.size(), 6u);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(last[i], expected[i], 1e-9) << "vel[" << i << "]";
    }

    components::Rig rig{components::Component(new brisko(nullptr))};
    brisko* c = &rig.component<brisko>();
    ComFrmCtrlSVC_impl* planner = nullptr;
};

// One run through the main paths, step by step from activation. Starting
// parameters: gain 1, max_vel 200, rot_weight 200, tolerance 1.
TEST_F(FrameControl, FollowsReferencesAndReportsReachingOnce) {
    struct Step {
        const char* what;
        bool is_ref;  // else a current frame
        double x, y, z, rot_z;
        std::vector<double> vel;  // published by a current frame
        std::vector<int> states;  // published by this step, in order
    };
    const Step steps[] = {
        {"first frame becomes the reference", false, 100, -40, 900, 0, {0, 0, 0, 0, 0, 0}, {1}},
        {"holding stays silent", false, 100, -40, 900, 0, {0, 0, 0, 0, 0, 0}, {}},
        {"new reference: not reached at once", true, 100, -340, 1300, 0, {}, {0}},
        {"far: saturated toward it", false, 100, -40, 900, 0, {0, -120, 160, 0, 0, 0}, {}},
        {"near: proportional", false, 100, -320, 1300, 0, {0, -20, 0, 0, 0, 0}, {}},
        {"within tolerance: reached", false, 100, -340, 1300.5, 0, {0, 0, 0, 0, 0, 0}, {1}},
        {"still within: not repeated", false, 100, -340, 1300.2, 0, {0, 0, 0, 0, 0, 0}, {}},
        {"drifted out: not reached again", false, 100, -340, 1305, 0, {0, 0, -5, 0, 0, 0}, {0}},
        {"reference turned where the tool stands", true, 100, -340, 1305, 0.5, {}, {0}},
        {"turns about +z toward it", false, 100, -340, 1305, 0, {0, 0, 0, 0, 0, 0.5}, {}},
        {"reference where the tool stands", true, 100, -340, 1305, 0, {}, {0}},
        {"reached on the next frame", false, 100, -340, 1305, 0, {0, 0, 0, 0, 0, 0}, {1}},
    };
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    EXPECT_EQ(velCalls(), 0);
    EXPECT_TRUE(states().empty());
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int velBefore = velCalls();
        const std::size_t statesBefore = states().size();
        rig.feed({s.is_ref ? "ref_frm" : "cur_frm", frame(s.x, s.y, s.z, s.rot_z)});
        if (s.is_ref) {
            EXPECT_EQ(velCalls(), velBefore);
        } else {
            EXPECT_EQ(velCalls(), velBefore + 1);
            expect_vel(s.vel);
        }
        const std::vector<int> seen = states();
        EXPECT_EQ(std::vector<int>(seen.begin() + statesBefore, seen.end()), s.states);
    }
}

// A reference accepted while active is a command: the first current frame
// must not overwrite it with the tool's own pose and report it reached.
TEST_F(FrameControl, AReferenceSentRightAfterActivationIsKept) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    ref(frame(400, 0, 1000));
    cur(frame(100, 0, 1000));
    expect_vel({200, 0, 0, 0, 0, 0});
    EXPECT_EQ(states(), std::vector<int>({0}));
    cur(frame(399.5, 0, 1000));
    EXPECT_EQ(states(), std::vector<int>({0, 1}));
}

// Each activation starts over, however the component was stopped: the
// reference it was moving toward is dropped and the first current frame
// holds. (That a stopped component publishes nothing is checked for every
// component in tests/components.)
TEST_F(FrameControl, EachActivationHoldsAtTheFirstFrame) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    auto moveThenRestart = [&](const std::function<void()>& stopAndStart) {
        ref(frame(400, 0, 1000));
        cur(frame(100, 0, 1000));
        expect_vel({200, 0, 0, 0, 0, 0});
        ASSERT_EQ(states().back(), 0);
        const std::size_t statesBefore = states().size();
        stopAndStart();
        cur(frame(120, 0, 1000));
        expect_vel({0, 0, 0, 0, 0, 0});
        EXPECT_EQ(states().size(), statesBefore + 1);
        EXPECT_EQ(states().back(), 1);
    };
    for (const probe::Restart& restart : probe::restarts(*c)) {
        SCOPED_TRACE(restart.name);
        moveThenRestart(restart.run);
    }
}

// However the component stops, the newest sample on "vel" is then a zero
// velocity, so a consumer that acts on the newest command stops the arm: one
// zero per stop, published before the ports fall silent. A component that
// published no velocity since its activation has nothing to take back.
TEST_F(FrameControl, EveryStopLeavesAZeroVelocityAsTheNewestSample) {
    const std::vector<double> zero(6, 0.0);
    struct Stop {
        const char* name;
        std::function<void()> run;
    };
    // The stop callbacks are called as the runtime calls them on the way
    // into the error state, while the ports still publish.
    const Stop stops[] = {
        {"deactivate", [&] { EXPECT_EQ(c->deactivate(), RTC::RTC_OK); }},
        {"onAborting, then onError",
         [&] {
             EXPECT_EQ(c->onAborting(0), RTC::RTC_OK);
             EXPECT_EQ(c->onError(0), RTC::RTC_OK);
         }},
        {"onError", [&] { EXPECT_EQ(c->onError(0), RTC::RTC_OK); }},
        {"onReset", [&] { EXPECT_EQ(c->onReset(0), RTC::RTC_OK); }},
    };
    auto start = [&] {
        if (c->state() == RTC::LifeCycleState::Active)
            EXPECT_EQ(c->onActivated(0), RTC::RTC_OK);
        else
            EXPECT_EQ(c->activate(), RTC::RTC_OK);
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        start();
        ref(frame(400, 0, 1000));
        cur(frame(100, 0, 1000));
        expect_vel({200, 0, 0, 0, 0, 0});
        const int moving = velCalls();
        stop.run();
        EXPECT_EQ(velCalls(), moving + 1);
        EXPECT_EQ(rig.last("vel"), zero);

        start();
        ref(frame(400, 0, 1000));
        stop.run();
        EXPECT_EQ(velCalls(), moving + 1) << "no velocity since the activation";
    }
}

// Current frames keep arriving on another thread while the component is
// deactivated: a velocity computed just before the stop must never be
// delivered after the zero.
TEST_F(FrameControl, TheZeroOfAStopIsNotOvertakenByAVelocityInFlight) {
    const std::vector<double> zero(6, 0.0);
    for (int round = 0; round < 200 && !HasFailure(); ++round) {
        ASSERT_EQ(c->activate(), RTC::RTC_OK);
        ref(frame(400, 0, 1000));
        const int before = velCalls();
        std::atomic<bool> done{false};
        std::thread feeder([&] {
            while (!done.load()) cur(frame(100, 0, 1000 + round % 7));
        });
        while (velCalls() < before + 1 + round % 3) std::this_thread::yield();
        EXPECT_EQ(c->deactivate(), RTC::RTC_OK);
        done.store(true);
        feeder.join();
        EXPECT_EQ(rig.last("vel"), zero) << "round " << round;
    }
}

TEST_F(FrameControl, PlannerParametersApplyFromTheNextFrameAndBadOnesChangeNothing) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    cur(frame(0, 0, 1000));
    ref(frame(30, 0, 1000, 0.5));

    // rot_weight 0: the angle no longer adds to the error, so the speed is
    // gain * 30; the rotation still closes in step with the position.
    planner->set_param(2.0, 100.0, 0.0);
    cur(frame(0, 0, 1000));
    expect_vel({60, 0, 0, 0, 0, 1});

    const double nan = std::nan("");
    const double bad[][3] = {{-1, 100, 0},  {2, -100, 0},     {2, 100, -1},
                             {nan, 100, 0}, {2, INFINITY, 0}, {2, 100, nan}};
    for (const auto& p : bad) EXPECT_THROW(planner->set_param(p[0], p[1], p[2]), CORBA::BAD_PARAM);
    cur(frame(0, 0, 1000));
    expect_vel({60, 0, 0, 0, 0, 1});

    // Parameters survive deactivation and activation.
    ASSERT_EQ(c->deactivate(), RTC::RTC_OK);
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    cur(frame(0, 0, 1000));
    ref(frame(80, 0, 1000));
    cur(frame(0, 0, 1000));
    expect_vel({100, 0, 0, 0, 0, 0});
}

// Parameters that would overflow the velocity are refused and the previous
// ones kept: max_vel 1e308 once gave "inf -nan -nan ..." on "vel", and
// rot_weight 1e200 froze the tool at zero velocity, never reaching. Start:
// gain 1, max_vel 200, rot_weight 200.
TEST_F(FrameControl, ParametersThatWouldOverflowAreRefused) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    cur(frame(0, 0, 1000));
    ref(frame(300, 0, 1000));
    const double overflowing[][3] = {{1e308, 1e308, 200}, {2, 150, 1e200}, {1, 2e6, 200}};
    for (const auto& p : overflowing) {
        SCOPED_TRACE(testing::Message() << p[0] << " " << p[1] << " " << p[2]);
        try {
            planner->set_param(p[0], p[1], p[2]);
            ADD_FAILURE() << "accepted";
        } catch (const CORBA::BAD_PARAM& e) {
            EXPECT_EQ(e.minor(), 0u);
        }
        cur(frame(0, 0, 1000));
        expect_vel({200, 0, 0, 0, 0, 0});
    }
    EXPECT_EQ(states(), std::vector<int>({1, 0}));  // held, then the new reference
}

// A result that overflows anyway (frames at the edge of the doubles) is not
// published: the out-port refuses it and counts it, the component stays
// active, and the next ordinary frame is published as usual.
TEST_F(FrameControl, AnOverflowingVelocityIsCountedNotPublished) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    cur(frame(0, 0, 0));
    ref(frame(1e308, -1e308, 1e308));
    cur(frame(-1e308, 1e308, -1e308));
    EXPECT_EQ(velCalls(), 1);  // the first frame's hold, nothing since
    EXPECT_EQ(c->findOutPort("vel")->nonFiniteWrites(), 1u);
    EXPECT_EQ(c->state(), RTC::LifeCycleState::Active);

    ref(frame(100, 0, 0));
    cur(frame(0, 0, 0));
    EXPECT_EQ(velCalls(), 2);
    expect_vel({100, 0, 0, 0, 0, 0});
}

}  // namespace
