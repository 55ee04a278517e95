// The whole loop in one process, in simulated time: every component runs in
// manual mode, the simulator and the driver share a manual clock, and each
// step is one simulator execution (which drives the loop through the ports
// and advances the clock by 10 ms) followed by one driver execution. So the
// test is deterministic and does not depend on machine load.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "../common/probe.h"
#include "brisko.h"
#include "driver.h"
#include "frame_payload.h"
#include "halmir.h"
#include "kelda.h"
#include "loop_wiring.h"
#include "solver.h"
#include "umbrin.h"

namespace {

// Counts reach states of 1 published by frame control.
class StateCounter : public RTC::OnWrite<RTC::TimedLong> {
  public:
    void operator()(const RTC::TimedLong& v) override { ones += v.data == 1; }
    int ones = 0;
};

// Time for an ideal follower of the planner's law to bring the combined error
// from e0 to the tolerance: at max_vel while the error is above max_vel/gain,
// then exponentially with time constant 1/gain.
double predictedTime(double e0, double gain, double maxVel, double tolerance) {
    const double knee = maxVel / gain;
    const double saturated = e0 > knee ? (e0 - knee) / maxVel : 0.0;
    return saturated + std::log(std::min(e0, knee) / tolerance) / gain;
}

class ClosedLoop : public ::testing::TestWithParam<bool> {
  protected:
    static constexpr double GAIN = 2.0, MAX_VEL = 150.0, ROT_WEIGHT = 200.0, TOLERANCE = 1.0;

    void SetUp() override {
        const bool viaTransform = GetParam();
        RTC::ExecutionOptions manual;
        manual.manual = true;
        sim->setClock(clock);
        driver->setClock(clock);
        driver->setQuiet(true);
        for (RTC::RTObject_impl* c : all()) ASSERT_EQ(c->initialize(manual), RTC::RTC_OK);

        std::string error;
        ASSERT_TRUE(wireLoop({sim.get(), fk.get(), viaTransform ? ct.get() : nullptr, ctrl.get(),
                              dls.get(), driver.get()},
                             &error))
            << error;
        stateIn.setOnWrite(&states);
        ASSERT_TRUE(ctrl->findOutPort("state")->connect(stateIn));

        if (viaTransform) {
            FRAME t{};
            const double axis[3] = {0.3, -0.2, 1.0};
            const double n = std::sqrt(v_dot(axis, axis));
            double unit[3];
            sv_mul(1.0 / n, axis, unit);
            make_rot(0.6, unit, t.mat);
            t.pos[0] = 250;
            t.pos[1] = -100;
            t.pos[2] = 50;
            ct->service().set_trans(frame_to_idl(t));
            dls->service().set_task_frame(frame_to_idl(t));
        }
        ctrl->service().set_param(GAIN, MAX_VEL, ROT_WEIGHT);
    }

    std::vector<RTC::RTObject_impl*> all() {
        return {sim.get(), fk.get(), ct.get(), ctrl.get(), dls.get(), driver.get()};
    }
    void step() {
        sim->tick();
        driver->tick();
    }
    // Steps until the driver reaches `phase`, at most `limit` steps.
    bool runUntil(DemoDriver::Phase phase, int limit) {
        for (int i = 0; i < limit; ++i) {
            step();
            if (driver->phase() == phase) return true;
        }
        return false;
    }

    RTC::ManualClock clock;
    probe::Owned<halmir> sim{new halmir(nullptr)};
    probe::Owned<kelda> fk{new kelda(nullptr)};
    probe::Owned<umbrin> ct{new umbrin(nullptr)};
    probe::Owned<brisko> ctrl{new brisko(nullptr)};
    probe::Owned<solver> dls{new solver(nullptr)};
    probe::Owned<DemoDriver> driver{new DemoDriver(nullptr)};
    RTC::TimedLong stateData;
    RTC::InPort<RTC::TimedLong> stateIn{"state", stateData};
    StateCounter states;
};

TEST_P(ClosedLoop, StepWithRotationConvergesInThePredictedTime) {
    const std::vector<RTC::RTObject_impl*> first = {sim.get(), fk.get(), ct.get(), driver.get()};
    for (RTC::RTObject_impl* c : first) ASSERT_EQ(c->activate(), RTC::RTC_OK);
    driver->startHoming({0.0, 0.6, 0.0, 1.3, 0.0, 0.8, 0.0});
    ASSERT_TRUE(runUntil(DemoDriver::Phase::Idle, 1000)) << "homing";
    for (int i = 0; i < 5; ++i) step();
    const FRAME home = driver->currentFrame();

    ASSERT_EQ(ctrl->activate(), RTC::RTC_OK);
    ASSERT_EQ(dls->activate(), RTC::RTC_OK);
    const double offset[3] = {60, -50, 40}, rotation[3] = {0.0, 0.2, 0.1};
    const FRAME target = movedFrom(home, offset, rotation);
    step();  // the first frame after activation holds the tool where it is: reached
    ASSERT_EQ(states.ones, 1);
    states.ones = 0;
    driver->startSequence({{"step", target}});
    ASSERT_TRUE(runUntil(DemoDriver::Phase::Done, 2000));

    const auto result = driver->results().at(0);
    ASSERT_GE(result.seconds, 0.0) << "not reached";
    EXPECT_LE(result.posError, TOLERANCE);
    EXPECT_LE(result.oriError, TOLERANCE / ROT_WEIGHT * 180.0 / M_PI);
    EXPECT_EQ(states.ones, 1) << "reach state 1 published once";

    const double angle = std::sqrt(v_dot(rotation, rotation));
    const double e0 = std::hypot(std::sqrt(v_dot(offset, offset)), ROT_WEIGHT * angle);
    const double predicted = predictedTime(e0, GAIN, MAX_VEL, TOLERANCE);
    std::printf("reached in %.2f s simulated; an ideal follower takes %.2f s\n", result.seconds,
                predicted);
    EXPECT_NEAR(result.seconds, predicted, 0.05 * predicted + 0.05)
        << "predicted " << predicted << " s for an ideal follower";

    // The errors fall along the way (sampled every 0.1 s of the move).
    double lastPos = 1e9, lastOri = 1e9;
    int rows = 0;
    for (const auto& row : driver->trace()) {
        if (row.target != 0 || ++rows % 10 != 0) continue;
        EXPECT_LE(row.posError, lastPos + 1e-6) << "t=" << row.t;
        EXPECT_LE(row.oriError, lastOri + 1e-6) << "t=" << row.t;
        lastPos = row.posError;
        lastOri = row.oriError;
    }
    EXPECT_GT(rows, 100);
}

// Frame control's velocity for a simulator sample reaches the solver before
// that sample's Jacobian (the kinematics publishes the frame first, and
// delivery is depth-first). Every solve must still use the Jacobian and the
// angles of the very sample its velocity came from: samples carry the stamp
// of their measurement and the solver pairs them by it.
TEST_P(ClosedLoop, EachSolveUsesTheJacobianAndAnglesOfItsOwnSample) {
    for (RTC::RTObject_impl* c : all()) ASSERT_EQ(c->activate(), RTC::RTC_OK);
    RTC::TimedDoubleSeq thVar, velVar, qdotVar;
    RTC::InPort<RTC::TimedDoubleSeq> thTap("th", thVar), velTap("vel", velVar),
        qdotTap("joint_vel", qdotVar);
    probe::Recorder th, vel, qdot;
    thTap.setOnWrite(&th);
    velTap.setOnWrite(&vel);
    qdotTap.setOnWrite(&qdot);
    ASSERT_TRUE(sim->findOutPort("th")->connect(thTap));
    ASSERT_TRUE(ctrl->findOutPort("vel")->connect(velTap));
    ASSERT_TRUE(dls->findOutPort("joint_vel")->connect(qdotTap));

    step();  // the first frame holds the tool where it is
    const double offset[3] = {80, 40, -60}, rotation[3] = {0.3, -0.2, 0.1};
    driver->startSequence({{"move", movedFrom(driver->currentFrame(), offset, rotation)}});
    FK model = fk->service().model();
    int moving = 0;
    for (int i = 0; i < 100; ++i) {
        const int before = qdot.calls;
        step();
        ASSERT_EQ(qdot.calls, before + 1) << "one solve per simulator sample, step " << i;
        double angles[7], J[6][7];
        for (int j = 0; j < 7; ++j) angles[j] = th.last.at(j);
        model.calc_fk(angles);
        model.jacob(J);
        Dls::Jacobian jacobian;
        for (int r = 0; r < 6; ++r)
            for (int j = 0; j < 7; ++j) jacobian(r, j) = J[r][j];
        Dls::TaskVector v;
        for (int k = 0; k < 6; ++k) v[k] = vel.last.at(k);
        const Dls::JointVector current = Dls::JointVector::Map(angles);
        Dls::JointVector expected;
        dls->service().dls().solve(jacobian, v, &current, expected);
        for (int j = 0; j < 7; ++j)
            ASSERT_EQ(qdot.last.at(j), expected[j]) << "joint " << j << ", step " << i;
        moving += v.norm() > 1.0;
    }
    EXPECT_GT(moving, 50) << "the tool was moving, so consecutive samples differ";
}

INSTANTIATE_TEST_SUITE_P(Loop, ClosedLoop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ThroughRotatedTransform" : "Direct";
                         });

}  // namespace

// The loop in one process follows the file users apply: its text as built.
TEST(LoopWiringText, IsTheLoopWiringFile) {
    std::ifstream in(ARMCTL_LOOP_WIRING);
    ASSERT_TRUE(in);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(std::string(loopWiringText()), file.str());
}

// Wiring failures: the loop is connected completely or not at all.
class LoopWiring : public ::testing::Test {
  protected:
    // The loop's out-ports and how many connections each has.
    std::vector<int> connectionCounts() {
        std::vector<int> counts;
        for (auto [c, port] :
             std::vector<std::pair<RTC::RTObject_impl*, const char*>>{{sim.get(), "th"},
                                                                      {fk.get(), "frame"},
                                                                      {fk.get(), "jacob"},
                                                                      {ctrl.get(), "vel"},
                                                                      {ctrl.get(), "state"},
                                                                      {dls.get(), "joint_vel"},
                                                                      {driver.get(), "ref"},
                                                                      {driver.get(), "vel"}})
            counts.push_back(c->findOutPort(port)->connectionCount());
        return counts;
    }
    LoopParts parts() {
        return {sim.get(), fk.get(), nullptr, ctrl.get(), dls.get(), driver.get()};
    }

    probe::Owned<halmir> sim{new halmir(nullptr)};
    probe::Owned<kelda> fk{new kelda(nullptr)};
    probe::Owned<brisko> ctrl{new brisko(nullptr)};
    probe::Owned<solver> dls{new solver(nullptr)};
    probe::Owned<DemoDriver> driver{new DemoDriver(nullptr)};
};

TEST_F(LoopWiring, RefusesMissingPartsAndPortsBeforeConnectingAnything) {
    const std::vector<int> none(8, 0);
    const struct {
        const char* what;
        LoopParts parts;
        const char* error;  // expected in the message
    } cases[] = {
        {"no solver",
         {sim.get(), fk.get(), nullptr, ctrl.get(), nullptr, driver.get()},
         "no solver"},
        {"a transform without an in-port",
         {sim.get(), fk.get(), dls.get(), ctrl.get(), dls.get(), driver.get()},
         "transform \"in\": no such in-port"},
        {"a simulator as the driver",
         {sim.get(), fk.get(), nullptr, ctrl.get(), dls.get(), sim.get()},
         "driver \"frame\": no such in-port"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(wireLoop(c.parts, &error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(connectionCounts(), none) << c.what;
    }
}

TEST_F(LoopWiring, ARefusedConnectionUndoesTheOnesAlreadyMade) {
    // The driver's homing velocities are connected last; connected already,
    // the loop's own connection to them is refused.
    ASSERT_TRUE(driver->findOutPort("vel")->connect(*sim->findInPort("vel")));
    std::string error;
    EXPECT_FALSE(wireLoop(parts(), &error));
    EXPECT_NE(error.find("driver \"vel\" -> simulator \"vel\""), std::string::npos) << error;
    EXPECT_EQ(connectionCounts(), std::vector<int>({0, 0, 0, 0, 0, 0, 0, 1}));

    driver->findOutPort("vel")->disconnectAll();
    ASSERT_TRUE(wireLoop(parts(), &error)) << error;
    EXPECT_EQ(connectionCounts(), std::vector<int>({3, 2, 1, 1, 1, 1, 1, 1}));
}
