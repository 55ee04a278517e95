// Frame-control component in manual mode: what it publishes on "vel" and
// "state" for sequences of reference and current frames, around activation,
// and for refused input.
#include "brisko.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../common/probe.h"

namespace {

// A frame payload: rotation about z by rot_z, row by row, then the position.
RTC::TimedDoubleSeq frame(double x, double y, double z, double rot_z = 0.0) {
    double m[3][3];
    mc(rot_z, m);
    return probe::sample(
        {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2], x, y, z});
}

class StateRecorder : public RTC::OnWrite<RTC::TimedLong> {
  public:
    void operator()(const RTC::TimedLong& value) override { seen.push_back(value.data); }
    std::vector<int> seen;
};

class FrameControl : public ::testing::Test {
  protected:
    void SetUp() override {
        c.reset(new brisko(nullptr));
        RTC::ExecutionOptions manual;
        manual.manual = true;
        ASSERT_EQ(c->initialize(manual), RTC::RTC_OK);
        velIn.setOnWrite(&vel);
        stateIn.setOnWrite(&state);
        ASSERT_TRUE(c->findOutPort("vel")->connect(velIn));
        ASSERT_TRUE(c->findOutPort("state")->connect(stateIn));
        ref = static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(c->findInPort("ref_frm"));
        cur = static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(c->findInPort("cur_frm"));
        ASSERT_TRUE(ref && cur);
        ASSERT_EQ(c->corbaPorts().size(), 1u);
        ASSERT_EQ(c->corbaPorts()[0]->providers().size(), 1u);
        planner = dynamic_cast<ComFrmCtrlSVC_impl*>(c->corbaPorts()[0]->providers()[0].servant);
        ASSERT_NE(planner, nullptr);
    }

    void expect_vel(const std::vector<double>& expected) {
        ASSERT_EQ(vel.last.size(), 6u);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(vel.last[i], expected[i], 1e-9) << "vel[" << i << "]";
    }

    probe::Owned<brisko> c;
    RTC::TimedDoubleSeq velData;
    RTC::InPort<RTC::TimedDoubleSeq> velIn{"vel", velData};
    RTC::TimedLong stateData;
    RTC::InPort<RTC::TimedLong> stateIn{"state", stateData};
    probe::Recorder vel;
    StateRecorder state;
    RTC::InPort<RTC::TimedDoubleSeq>* ref = nullptr;
    RTC::InPort<RTC::TimedDoubleSeq>* cur = nullptr;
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
    EXPECT_EQ(vel.calls, 0);
    EXPECT_TRUE(state.seen.empty());
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int velBefore = vel.calls;
        const std::size_t statesBefore = state.seen.size();
        (s.is_ref ? ref : cur)->put(frame(s.x, s.y, s.z, s.rot_z));
        if (s.is_ref) {
            EXPECT_EQ(vel.calls, velBefore);
        } else {
            EXPECT_EQ(vel.calls, velBefore + 1);
            expect_vel(s.vel);
        }
        EXPECT_EQ(std::vector<int>(state.seen.begin() + statesBefore, state.seen.end()), s.states);
    }
}

// A reference accepted while active is a command: the first current frame
// must not overwrite it with the tool's own pose and report it reached.
TEST_F(FrameControl, AReferenceSentRightAfterActivationIsKept) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    ref->put(frame(400, 0, 1000));
    cur->put(frame(100, 0, 1000));
    expect_vel({200, 0, 0, 0, 0, 0});
    EXPECT_EQ(state.seen, std::vector<int>({0}));
    cur->put(frame(399.5, 0, 1000));
    EXPECT_EQ(state.seen, std::vector<int>({0, 1}));
}

TEST_F(FrameControl, InactiveFramesAreDroppedAndEachActivationHoldsAtTheFirstFrame) {
    // Before the first activation: nothing is taken, not even the reference.
    ref->put(frame(900, 0, 0));
    cur->put(frame(0, 0, 0));
    EXPECT_EQ(vel.calls, 0);
    EXPECT_TRUE(state.seen.empty());

    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    cur->put(frame(100, 0, 1000));
    expect_vel({0, 0, 0, 0, 0, 0});
    EXPECT_EQ(state.seen, std::vector<int>({1}));

    // Deactivation, error and reset each stop the component: it publishes
    // nothing until the next activation, which drops the reference it was
    // moving toward. (The callbacks are called directly, so the runtime
    // would still let the ports publish: only the component keeps them
    // silent.)
    for (auto stop : {&brisko::onDeactivated, &brisko::onError, &brisko::onReset}) {
        ref->put(frame(400, 0, 1000));
        cur->put(frame(100, 0, 1000));
        expect_vel({200, 0, 0, 0, 0, 0});
        ASSERT_EQ(state.seen.back(), 0);
        const int velBefore = vel.calls;
        const std::size_t statesBefore = state.seen.size();

        ((*c).*stop)(0);
        ref->put(frame(700, 0, 1000));
        cur->put(frame(150, 0, 1000));
        EXPECT_EQ(vel.calls, velBefore);
        EXPECT_EQ(state.seen.size(), statesBefore);

        c->onActivated(0);
        cur->put(frame(120, 0, 1000));
        EXPECT_EQ(vel.calls, velBefore + 1);
        expect_vel({0, 0, 0, 0, 0, 0});
        EXPECT_EQ(state.seen.size(), statesBefore + 1);
        EXPECT_EQ(state.seen.back(), 1);
    }

    // The runtime's own deactivation and activation publish nothing either,
    // and the first frame after them holds.
    ref->put(frame(400, 0, 1000));
    const int velBefore = vel.calls;
    const std::size_t statesBefore = state.seen.size();
    ASSERT_EQ(c->deactivate(), RTC::RTC_OK);
    cur->put(frame(0, 0, 0));
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    EXPECT_EQ(vel.calls, velBefore);
    EXPECT_EQ(state.seen.size(), statesBefore);
    cur->put(frame(250, 0, 1000));
    expect_vel({0, 0, 0, 0, 0, 0});
    EXPECT_EQ(state.seen.size(), statesBefore + 1);
    EXPECT_EQ(state.seen.back(), 1);
}

TEST_F(FrameControl, ShortOrNonFiniteFramesAreRefusedAndChangeNothing) {
    struct Bad {
        const char* what;
        RTC::TimedDoubleSeq sample;
        CORBA::ULong minor;
    };
    RTC::TimedDoubleSeq eleven = frame(1, 2, 3);
    eleven.data.length(11);
    RTC::TimedDoubleSeq nanPos = frame(1, 2, 3);
    nanPos.data[11] = NAN;
    RTC::TimedDoubleSeq infMat = frame(1, 2, 3);
    infMat.data[4] = -INFINITY;
    const Bad bad[] = {
        {"11 values", eleven, RTC::MINOR_SAMPLE_TOO_SHORT},
        {"empty", RTC::TimedDoubleSeq(), RTC::MINOR_SAMPLE_TOO_SHORT},
        {"NaN position", nanPos, RTC::MINOR_NON_FINITE},
        {"infinite matrix element", infMat, RTC::MINOR_NON_FINITE},
    };

    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    // Refused as the first frame: the next good one still becomes the reference.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        try {
            cur->put(b.sample);
            ADD_FAILURE() << "accepted";
        } catch (const CORBA::BAD_PARAM& e) {
            EXPECT_EQ(e.minor(), b.minor);
        }
    }
    EXPECT_EQ(vel.calls, 0);
    cur->put(frame(100, 0, 1000));
    expect_vel({0, 0, 0, 0, 0, 0});

    // Refused as a reference or a current frame while moving: no state, no
    // velocity, and the reference and the tool's motion stay as they were.
    ref->put(frame(400, 0, 1000));
    cur->put(frame(350, 0, 1000));
    expect_vel({50, 0, 0, 0, 0, 0});
    const std::vector<int> statesBefore = state.seen;
    const int velBefore = vel.calls;
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_THROW(ref->put(b.sample), CORBA::BAD_PARAM);
        EXPECT_THROW(cur->put(b.sample), CORBA::BAD_PARAM);
    }
    EXPECT_EQ(state.seen, statesBefore);
    EXPECT_EQ(vel.calls, velBefore);
    cur->put(frame(360, 0, 1000));
    expect_vel({40, 0, 0, 0, 0, 0});

    // Values beyond the twelfth are ignored, whatever they hold.
    RTC::TimedDoubleSeq thirteen = frame(370, 0, 1000);
    thirteen.data.length(13);
    thirteen.data[12] = NAN;
    cur->put(thirteen);
    expect_vel({30, 0, 0, 0, 0, 0});
}

TEST_F(FrameControl, PlannerParametersApplyFromTheNextFrameAndBadOnesChangeNothing) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    cur->put(frame(0, 0, 1000));
    ref->put(frame(30, 0, 1000, 0.5));

    // rot_weight 0: the angle no longer adds to the error, so the speed is
    // gain * 30; the rotation still closes in step with the position.
    planner->set_param(2.0, 100.0, 0.0);
    cur->put(frame(0, 0, 1000));
    expect_vel({60, 0, 0, 0, 0, 1});

    const double nan = std::nan("");
    const double bad[][3] = {{-1, 100, 0},  {2, -100, 0},     {2, 100, -1},
                             {nan, 100, 0}, {2, INFINITY, 0}, {2, 100, nan}};
    for (const auto& p : bad) EXPECT_THROW(planner->set_param(p[0], p[1], p[2]), CORBA::BAD_PARAM);
    cur->put(frame(0, 0, 1000));
    expect_vel({60, 0, 0, 0, 0, 1});

    // Parameters survive deactivation and activation.
    ASSERT_EQ(c->deactivate(), RTC::RTC_OK);
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    cur->put(frame(0, 0, 1000));
    ref->put(frame(80, 0, 1000));
    cur->put(frame(0, 0, 1000));
    expect_vel({100, 0, 0, 0, 0, 0});
}

}  // namespace
