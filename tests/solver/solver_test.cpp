// The solver component in manual mode: when it publishes, what, and what it
// does with refused settings.
#include "solver.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "../common/probe.h"
#include "../common/restarts.h"
#include "arm.h"

namespace {

using solver_test::jacobian_at;
using solver_test::joints;
using solver_test::task;

RTC::TimedDoubleSeq to_sample(const double* v, int n) {
    RTC::TimedDoubleSeq s;
    s.data.length(static_cast<CORBA::ULong>(n));
    for (int i = 0; i < n; ++i) s.data[static_cast<CORBA::ULong>(i)] = v[i];
    return s;
}

Frame rotation_frame(const Dls::Rotation& R) {
    Frame f;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) f.mat[r][k] = R(r, k);
        f.pos[r] = 100.0 * (r + 1);  // not used
    }
    return f;
}

class Solver : public ::testing::Test {
  protected:
    void SetUp() override {
        RTC::ExecutionOptions manual;
        manual.manual = true;
        ASSERT_EQ(c->initialize(manual), RTC::RTC_OK);
        outIn.setOnWrite(&out);
        ASSERT_TRUE(c->findOutPort("joint_vel")->connect(outIn));
        vel = port("vel");
        jacob = port("jacob");
        th = port("th");
        ASSERT_EQ(c->corbaPorts().size(), 1u);
        ASSERT_EQ(c->corbaPorts()[0]->providers().size(), 1u);
        EXPECT_EQ(dynamic_cast<ComSolverSVC_impl*>(c->corbaPorts()[0]->providers()[0].servant),
                  &c->service());
    }
    RTC::InPort<RTC::TimedDoubleSeq>* port(const char* name) {
        auto* p = static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(c->findInPort(name));
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    void sendJacobian(const Dls::Jacobian& J) { jacob->put(to_sample(J.data(), 42)); }
    void sendAngles(const Dls::JointVector& q) { th->put(to_sample(q.data(), 7)); }
    void sendVelocity(const Dls::TaskVector& v) { vel->put(to_sample(v.data(), 6)); }
    std::vector<double> expected(const Dls& dls, const Dls::Jacobian& J, const Dls::TaskVector& v,
                                 const Dls::JointVector* q = nullptr) {
        Dls::JointVector qdot;
        dls.solve(J, v, q, qdot);
        return std::vector<double>(qdot.data(), qdot.data() + 7);
    }

    probe::Owned<solver> c{new solver(nullptr)};
    RTC::TimedDoubleSeq outData;
    RTC::InPort<RTC::TimedDoubleSeq> outIn{"joint_vel", outData};
    probe::Recorder out;
    RTC::InPort<RTC::TimedDoubleSeq>*vel = nullptr, *jacob = nullptr, *th = nullptr;
    const Dls::JointVector q = joints(solver_test::REGULAR);
    const Dls::Jacobian J = jacobian_at(q);
};

TEST_F(Solver, PublishesOncePerTaskVelocityWithTheLatestJacobian) {
    const Dls reference;
    const Dls::TaskVector v = task({10, -5, 8, 0.01, 0, 0.02});
    ASSERT_EQ(c->activate(), RTC::RTC_OK);

    sendVelocity(v);  // no Jacobian yet
    sendAngles(q);
    EXPECT_EQ(out.calls, 0);

    sendJacobian(jacobian_at(joints({0, 0, 0, 0, 0, 0, 0})));
    sendJacobian(J);  // only stored, and the later one counts
    EXPECT_EQ(out.calls, 0);
    sendVelocity(v);
    ASSERT_EQ(out.calls, 1);
    EXPECT_EQ(out.last, expected(reference, J, v));
    sendVelocity(2 * v);
    ASSERT_EQ(out.calls, 2);
    EXPECT_EQ(out.last, expected(reference, J, 2 * v));

    // Jacobians and angles alone never publish.
    for (int i = 0; i < 5; ++i) {
        sendJacobian(J);
        sendAngles(q);
    }
    EXPECT_EQ(out.calls, 2);
}

// A Jacobian kept from before an activation may describe a pose the arm has
// since left: after each activation, however the component was stopped, task
// velocities wait for a fresh one.
TEST_F(Solver, SilentAfterEachActivationUntilAFreshJacobian) {
    const Dls::TaskVector v = task({10, 0, 0, 0, 0, 0});
    auto restartAndExpectAFreshJacobian = [&](const std::function<void()>& stopAndStart) {
        sendJacobian(J);
        sendVelocity(v);
        ASSERT_EQ(out.calls, 1);
        stopAndStart();
        sendVelocity(v);
        EXPECT_EQ(out.calls, 1);
        sendJacobian(J);
        sendVelocity(v);
        EXPECT_EQ(out.calls, 2);
        out.calls = 0;
    };
    sendJacobian(J);  // inactive: not kept either
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    sendVelocity(v);
    EXPECT_EQ(out.calls, 0);
    for (const probe::Restart& restart : probe::restarts(*c)) {
        SCOPED_TRACE(restart.name);
        restartAndExpectAFreshJacobian(restart.run);
    }
}

TEST_F(Solver, ServiceSettingsApplyFromTheNextTaskVelocity) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    sendJacobian(J);
    const Dls::TaskVector v = task({10, -5, 8, 0.01, 0, 0.02});
    Dls reference;

    ComSolverSVC_impl& svc = c->service();
    svc.set_param(0.01, 30.0, 0.02, 150.0);
    DlsParams p;
    p.damping_floor = 0.01;
    p.singular_region = 30.0;
    p.max_joint_vel = 0.02;
    p.length_scale = 150.0;
    reference.set_params(p);
    sendVelocity(v);
    EXPECT_EQ(out.last, expected(reference, J, v));
    double peak = 0.0;
    for (double x : out.last) peak = std::max(peak, std::abs(x));
    EXPECT_DOUBLE_EQ(peak, 0.02);  // the new limit is in force

    const Dls::Rotation R =
        Eigen::AngleAxisd(0.9, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    svc.set_task_frame(rotation_frame(R));
    reference.set_task_rotation(R);
    sendVelocity(v);
    EXPECT_EQ(out.last, expected(reference, J, v));

    // The rest pull needs joint angles: off until the first one arrives.
    const Joints rest = {0, 0.5, 0, 1.0, 0, 0.5, 0};
    svc.set_rest(rest, 0.5);
    reference.set_rest(joints({0, 0.5, 0, 1.0, 0, 0.5, 0}), 0.5);
    sendVelocity(v);
    EXPECT_EQ(out.last, expected(reference, J, v));
    sendAngles(q);
    sendVelocity(v);
    EXPECT_EQ(out.last, expected(reference, J, v, &q));
    EXPECT_NE(out.last, expected(reference, J, v));
    EXPECT_EQ(out.calls, 4);
}

TEST_F(Solver, RefusedSettingsKeepThePreviousOnes) {
    ComSolverSVC_impl& svc = c->service();
    svc.set_param(0.01, 30.0, 2.0, 150.0);
    const Joints rest = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
    svc.set_rest(rest, 0.5);
    const Dls::Rotation R = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()).toRotationMatrix();
    svc.set_task_frame(rotation_frame(R));
    // Accepted at the edges: a zero region, a zero weight.
    EXPECT_NO_THROW(svc.set_param(0.01, 0.0, 2.0, 150.0));
    EXPECT_NO_THROW(svc.set_rest(rest, 0.0));
    svc.set_param(0.01, 30.0, 2.0, 150.0);
    svc.set_rest(rest, 0.5);

    struct Params {
        double floor, region, vmax, scale;
    };
    const double inf = INFINITY, nan = NAN;
    const Params badParams[] = {
        {0, 30, 2, 150},     {-1e-3, 30, 2, 150},  {nan, 30, 2, 150},    {inf, 30, 2, 150},
        {0.01, -1, 2, 150},  {0.01, nan, 2, 150},  {0.01, inf, 2, 150},  {0.01, 30, 0, 150},
        {0.01, 30, -2, 150}, {0.01, 30, nan, 150}, {0.01, 30, inf, 150}, {0.01, 30, 2, 0},
        {0.01, 30, 2, -150}, {0.01, 30, 2, nan},   {0.01, 30, 2, inf},
    };
    for (const Params& b : badParams) {
        EXPECT_THROW(svc.set_param(b.floor, b.region, b.vmax, b.scale), CORBA::BAD_PARAM)
            << b.floor << " " << b.region << " " << b.vmax << " " << b.scale;
    }
    for (double weight : {-0.1, nan, inf})
        EXPECT_THROW(svc.set_rest(rest, weight), CORBA::BAD_PARAM);
    for (int j = 0; j < 7; ++j) {
        Joints broken = {0, 0, 0, 0, 0, 0, 0};
        broken[j] = j % 2 ? nan : -inf;
        EXPECT_THROW(svc.set_rest(broken, 0.5), CORBA::BAD_PARAM) << j;
    }
    for (int i = 0; i < 12; ++i) {
        Frame broken = rotation_frame(Dls::Rotation::Identity());
        (i < 9 ? broken.mat[i / 3][i % 3] : broken.pos[i - 9]) = i % 2 ? nan : inf;
        EXPECT_THROW(svc.set_task_frame(broken), CORBA::BAD_PARAM) << i;
    }

    const Dls& dls = svc.dls();
    EXPECT_EQ(dls.params().damping_floor, 0.01);
    EXPECT_EQ(dls.params().singular_region, 30.0);
    EXPECT_EQ(dls.params().max_joint_vel, 2.0);
    EXPECT_EQ(dls.params().length_scale, 150.0);
    EXPECT_EQ(dls.rest(), joints({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}));
    EXPECT_EQ(dls.rest_weight(), 0.5);
    EXPECT_EQ(dls.task_rotation(), R);
}

}  // namespace
