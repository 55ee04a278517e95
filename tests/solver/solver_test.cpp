// The solver component in manual mode: when it publishes, what, and what it
// does with refused settings.
#include "solver.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../common/lock_wait.h"
#include "../common/probe.h"
#include "../common/restarts.h"
#include "../components/rig.h"
#include "arm.h"

namespace {

using solver_test::jacobian_at;
using solver_test::joints;
using solver_test::task;

// The time of the measurement a sample derives from; zero: not stamped.
struct Stamp {
    CORBA::ULong sec = 0, nsec = 0;
};

RTC::TimedDoubleSeq to_sample(const double* v, int n, Stamp stamp = {}) {
    RTC::TimedDoubleSeq s;
    s.tm.sec = stamp.sec;
    s.tm.nsec = stamp.nsec;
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

// The component on the shared rig, which records what "joint_vel" publishes.
class Solver : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"vel", "jacob", "th"})
            EXPECT_NE(c->findInPort(name), nullptr) << name;
        ASSERT_EQ(c->corbaPorts().size(), 1u);
        ASSERT_EQ(c->corbaPorts()[0]->providers().size(), 1u);
        EXPECT_EQ(dynamic_cast<ComSolverSVC_impl*>(c->corbaPorts()[0]->providers()[0].servant),
                  &c->service());
    }
    void sendJacobian(const Dls::Jacobian& J, Stamp t = {}) {
        rig.feed({"jacob", to_sample(J.data(), 42, t)});
    }
    void sendAngles(const Dls::JointVector& q, Stamp t = {}) {
        rig.feed({"th", to_sample(q.data(), 7, t)});
    }
    void sendVelocity(const Dls::TaskVector& v, Stamp t = {}) {
        rig.feed({"vel", to_sample(v.data(), 6, t)});
    }
    // Solves published since the start or the last restartCount(), and the
    // last one.
    int calls() const { return static_cast<int>(rig.count("joint_vel") - countFrom); }
    void restartCount() { countFrom = rig.count("joint_vel"); }
    std::vector<double> last() const { return rig.last("joint_vel"); }
    std::vector<double> expected(const Dls& dls, const Dls::Jacobian& J, const Dls::TaskVector& v,
                                 const Dls::JointVector* q = nullptr) {
        Dls::JointVector qdot;
        dls.solve(J, v, q, qdot);
        return std::vector<double>(qdot.data(), qdot.data() + 7);
    }

    components::Rig rig{components::Component(new solver(nullptr))};
    solver* c = &rig.component<solver>();
    std::uint64_t countFrom = 0;
    const Dls::JointVector q = joints(solver_test::REGULAR);
    const Dls::Jacobian J = jacobian_at(q);
};

TEST_F(Solver, PublishesOncePerTaskVelocityWithTheLatestJacobian) {
    const Dls reference;
    const Dls::TaskVector v = task({10, -5, 8, 0.01, 0, 0.02});
    ASSERT_EQ(c->activate(), RTC::RTC_OK);

    sendVelocity(v);  // no Jacobian yet
    sendAngles(q);
    EXPECT_EQ(calls(), 0);

    sendJacobian(jacobian_at(joints({0, 0, 0, 0, 0, 0, 0})));
    sendJacobian(J);  // only stored, and the later one counts
    EXPECT_EQ(calls(), 0);
    sendVelocity(v);
    ASSERT_EQ(calls(), 1);
    EXPECT_EQ(last(), expected(reference, J, v));
    sendVelocity(2 * v);
    ASSERT_EQ(calls(), 2);
    EXPECT_EQ(last(), expected(reference, J, 2 * v));

    // Jacobians and angles alone never publish.
    for (int i = 0; i < 5; ++i) {
        sendJacobian(J);
        sendAngles(q);
    }
    EXPECT_EQ(calls(), 2);
}

// A Jacobian kept from before an activation may describe a pose the arm has
// since left: after each activation, however the component was stopped, task
// velocities wait for a fresh one.
TEST_F(Solver, SilentAfterEachActivationUntilAFreshJacobian) {
    const Dls::TaskVector v = task({10, 0, 0, 0, 0, 0});
    auto restartAndExpectAFreshJacobian = [&](const std::function<void()>& stopAndStart) {
        sendJacobian(J);
        sendVelocity(v);
        ASSERT_EQ(calls(), 1);
        stopAndStart();
        sendVelocity(v);
        EXPECT_EQ(calls(), 1);
        sendJacobian(J);
        sendVelocity(v);
        EXPECT_EQ(calls(), 2);
        restartCount();
    };
    sendJacobian(J);  // inactive: not kept either
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    sendVelocity(v);
    EXPECT_EQ(calls(), 0);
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
    EXPECT_EQ(last(), expected(reference, J, v));
    double peak = 0.0;
    for (double x : last()) peak = std::max(peak, std::abs(x));
    EXPECT_DOUBLE_EQ(peak, 0.02);  // the new limit is in force

    const Dls::Rotation R =
        Eigen::AngleAxisd(0.9, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    svc.set_task_frame(rotation_frame(R));
    reference.set_task_rotation(R);
    sendVelocity(v);
    EXPECT_EQ(last(), expected(reference, J, v));

    // The rest pull needs joint angles: off until the first one arrives.
    const Joints rest = {0, 0.5, 0, 1.0, 0, 0.5, 0};
    svc.set_rest(rest, 0.5);
    reference.set_rest(joints({0, 0.5, 0, 1.0, 0, 0.5, 0}), 0.5);
    sendVelocity(v);
    EXPECT_EQ(last(), expected(reference, J, v));
    sendAngles(q);
    sendVelocity(v);
    EXPECT_EQ(last(), expected(reference, J, v, &q));
    EXPECT_NE(last(), expected(reference, J, v));
    EXPECT_EQ(calls(), 4);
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
        {0, 30, 2, 150},
        {-1e-3, 30, 2, 150},
        {nan, 30, 2, 150},
        {inf, 30, 2, 150},
        {0.01, -1, 2, 150},
        {0.01, nan, 2, 150},
        {0.01, inf, 2, 150},
        {0.01, 30, 0, 150},
        {0.01, 30, -2, 150},
        {0.01, 30, nan, 150},
        {0.01, 30, inf, 150},
        {0.01, 30, 2, 0},
        {0.01, 30, 2, -150},
        {0.01, 30, 2, nan},
        {0.01, 30, 2, inf},
        // Past the bounds that keep a solve finite.
        {1.1e6, 30, 2, 150},
        {0.01, 1.1e6, 2, 150},
        {0.01, 30, 1.1e3, 150},
        {0.01, 30, 2, 1.1e6},
        {1e308, 30, 2, 150},
        {0.01, 30, 2, 1e308},
    };
    for (const Params& b : badParams) {
        EXPECT_THROW(svc.set_param(b.floor, b.region, b.vmax, b.scale), CORBA::BAD_PARAM)
            << b.floor << " " << b.region << " " << b.vmax << " " << b.scale;
    }
    for (double weight : {-0.1, nan, inf, 1.1e6, 1e308})
        EXPECT_THROW(svc.set_rest(rest, weight), CORBA::BAD_PARAM);
    for (int j = 0; j < 7; ++j) {
        Joints broken = {0, 0, 0, 0, 0, 0, 0};
        broken[j] = j % 2 ? nan : -inf;
        EXPECT_THROW(svc.set_rest(broken, 0.5), CORBA::BAD_PARAM) << j;
        broken[j] = j % 2 ? 1.1e3 : -1e308;
        EXPECT_THROW(svc.set_rest(broken, 0.5), CORBA::BAD_PARAM) << j;
    }
    for (int i = 0; i < 12; ++i) {
        Frame broken = rotation_frame(Dls::Rotation::Identity());
        (i < 9 ? broken.mat[i / 3][i % 3] : broken.pos[i - 9]) = i % 2 ? nan : inf;
        EXPECT_THROW(svc.set_task_frame(broken), CORBA::BAD_PARAM) << i;
        (i < 9 ? broken.mat[i / 3][i % 3] : broken.pos[i - 9]) = i % 2 ? 1e308 : -1e308;
        EXPECT_THROW(svc.set_task_frame(broken), CORBA::BAD_PARAM) << i;
    }
    // A task frame that is not a rotation: a stretch, a mirror, off by 1e-5.
    for (double bad : {2.0, -1.0, 1 + 1e-5}) {
        Frame broken = rotation_frame(Dls::Rotation::Identity());
        broken.mat[1][1] = bad;
        EXPECT_THROW(svc.set_task_frame(broken), CORBA::BAD_PARAM) << bad;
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

// Every setting as the three reads give it, in the order the sets take it.
struct SolverSettings {
    double param[4];
    double rest[7];
    double weight;
    Dls::Rotation task;
};

SolverSettings read_settings(ComSolverSVC_impl& service) {
    SolverSettings s;
    service.get_param(s.param[0], s.param[1], s.param[2], s.param[3]);
    Joints rest;
    service.get_rest(rest, s.weight);
    std::copy(rest, rest + 7, s.rest);
    const Frame task = service.get_task_frame();
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) s.task(r, k) = task.mat[r][k];
        EXPECT_EQ(task.pos[r], 0.0) << "the task frame's unused pos reads back as zero";
    }
    return s;
}

void expect_settings(ComSolverSVC_impl& service, const SolverSettings& want) {
    const SolverSettings got = read_settings(service);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.param[i], want.param[i]) << "param " << i;
    for (int j = 0; j < 7; ++j) EXPECT_EQ(got.rest[j], want.rest[j]) << "rest " << j;
    EXPECT_EQ(got.weight, want.weight);
    EXPECT_EQ(got.task, want.task);
}

TEST(SolverReadBack, GivesTheDefaultsThenWhatEachSetStored) {
    RTC::ComponentMutex lock;
    ComSolverSVC_impl service(lock);
    const DlsParams d;
    expect_settings(service, {{d.damping_floor, d.singular_region, d.max_joint_vel, d.length_scale},
                              {0, 0, 0, 0, 0, 0, 0},
                              0.0,
                              Dls::Rotation::Identity()});
    const SolverSettings rounds[] = {
        {{0.25, 0, 2.5, 150},
         {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7},
         0.5,
         Eigen::AngleAxisd(0.9, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix()},
        {{1e6, 1e6, 1e3, 1e6}, {1e3, -1e3, 0, 0, 0, 0, 1e3}, 1e6, Dls::Rotation::Identity()},
    };
    for (const auto& s : rounds) {
        service.set_param(s.param[0], s.param[1], s.param[2], s.param[3]);
        Joints rest;
        std::copy(s.rest, s.rest + 7, rest);
        service.set_rest(rest, s.weight);
        service.set_task_frame(rotation_frame(s.task));
        expect_settings(service, s);
    }
}

TEST(SolverReadBack, EachReadWaitsForTheOwnersLock) {
    RTC::ComponentMutex lock;
    ComSolverSVC_impl service(lock);
    CORBA::Double value = 0;
    const std::function<void()> reads[] = {
        [&] {
            CORBA::Double unused[3];
            service.get_param(value, unused[0], unused[1], unused[2]);
        },
        [&] {
            Joints rest;
            service.get_rest(rest, value);
        },
        [&] { value = service.get_task_frame().mat[0][0]; },
    };
    for (std::size_t i = 0; i < 3; ++i) {
        // The owner changes the setting under its lock while the read waits.
        const auto owner_writes = [&] {
            DlsParams p;
            p.damping_floor = 0.5;
            service.dls().set_params(p);
            service.dls().set_rest(Dls::JointVector::Zero(), 0.5);
            service.dls().set_task_rotation(0.5 * Dls::Rotation::Identity());
        };
        value = 0;
        EXPECT_TRUE(lock_wait::call_waits_for_lock(lock, reads[i], owner_writes))
            << "read " << i << " did not wait for the lock";
        EXPECT_EQ(value, 0.5) << "read " << i;
    }
}

// Pairing by stamp, with the rest pull on so that the angles count too.
class SolverPairing : public Solver {
  protected:
    enum Input { VEL, JACOB, TH };
    struct Pose {
        Dls::JointVector q;
        Dls::Jacobian J;
        Dls::TaskVector v;
    };

    void SetUp() override {
        Solver::SetUp();
        setRestWeight(0.5);
        ASSERT_EQ(c->activate(), RTC::RTC_OK);
    }
    void setRestWeight(double weight) {
        const Joints rest = {0, 0.5, 0, 1.0, 0, 0.5, 0};
        c->service().set_rest(rest, weight);
        reference.set_rest(joints({0, 0.5, 0, 1.0, 0, 0.5, 0}), weight);
    }
    void send(Input in, int pose, Stamp t) {
        const Pose& p = poses[pose];
        if (in == VEL) sendVelocity(p.v, t);
        if (in == JACOB) sendJacobian(p.J, t);
        if (in == TH) sendAngles(p.q, t);
    }
    // The solve of pose v's velocity with pose j's Jacobian and pose q's
    // angles (none: q < 0).
    std::vector<double> solveOf(int j, int v, int q) {
        return expected(reference, poses[j].J, poses[v].v, q < 0 ? nullptr : &poses[q].q);
    }
    static Pose pose(std::initializer_list<double> q, std::initializer_list<double> v) {
        const Dls::JointVector angles = joints(q);
        return {angles, jacobian_at(angles), task(v)};
    }

    Dls reference;
    const Pose poses[3] = {
        pose(solver_test::REGULAR, {10, -5, 8, 0.01, 0, 0.02}),
        pose({0.5, 0.4, 0.1, 1.0, -0.3, 0.9, 0.3}, {-20, 6, 3, 0, 0.03, 0}),
        pose({0.1, 0.8, -0.4, 1.4, 0.2, 0.6, -0.2}, {4, 15, -9, 0.02, 0, -0.01})};
};

// Within one process the velocity computed from a pose reaches the solver
// before that pose's Jacobian; across processes any order is possible.
TEST_F(SolverPairing, SolvesEachVelocityWithTheJacobianAndAnglesOfItsStampInAnyOrder) {
    for (int a = 0; a < 3; ++a) {  // the probe tells every pose from the others
        for (int b = 0; b < 3; ++b) {
            if (a == b) continue;
            ASSERT_NE(solveOf(a, a, a), solveOf(b, a, a)) << a << " " << b;
            ASSERT_NE(solveOf(a, a, a), solveOf(a, a, b)) << a << " " << b;
        }
    }
    send(TH, 0, {1, 0});
    send(JACOB, 0, {1, 0});
    send(VEL, 0, {1, 0});
    ASSERT_EQ(calls(), 1);
    EXPECT_EQ(last(), solveOf(0, 0, 0));

    const Input orders[][3] = {{VEL, JACOB, TH}, {VEL, TH, JACOB}, {JACOB, VEL, TH},
                               {JACOB, TH, VEL}, {TH, VEL, JACOB}, {TH, JACOB, VEL}};
    const char* names[] = {"vel", "jacob", "th"};
    CORBA::ULong sec = 1;
    for (const auto& order : orders) {
        ++sec;
        const int p = static_cast<int>(sec % 3);  // never the previous pose
        SCOPED_TRACE(std::string(names[order[0]]) + ", " + names[order[1]] + ", " +
                     names[order[2]]);
        const int before = calls();
        for (int i = 0; i < 3; ++i) {
            send(order[i], p, {sec, 0});
            // Silent until the velocity and the data of its stamp are all in.
            EXPECT_EQ(calls(), before + (i == 2 ? 1 : 0)) << "after " << names[order[i]];
        }
        EXPECT_EQ(last(), solveOf(p, p, p));
    }
}

TEST_F(SolverPairing, StampsThatDoNotMatch) {
    struct Step {
        Input in;
        int pose;
        Stamp t;
        int callsAfter;
    };
    struct Case {
        const char* name;
        double restWeight;
        std::vector<Step> steps;
        int jacobianPose, velocityPose, anglesPose;  // of the last solve; no angles: -1
    };
    const Case cases[] = {
        {"a Jacobian newer than the waiting velocity serves it at once",
         0.5,
         {{VEL, 0, {1, 0}, 0}, {JACOB, 1, {2, 0}, 1}},
         1,
         0,
         -1},
        {"a velocity older than the Jacobian is solved at once",
         0.5,
         {{JACOB, 1, {2, 0}, 0}, {VEL, 0, {1, 0}, 1}},
         1,
         0,
         -1},
        {"a newer velocity replaces the waiting one",
         0.5,
         {{VEL, 0, {1, 0}, 0}, {VEL, 1, {2, 0}, 0}, {JACOB, 0, {1, 0}, 0}, {JACOB, 1, {2, 0}, 1}},
         1,
         1,
         -1},
        {"seconds count before nanoseconds",
         0.5,
         {{JACOB, 0, {1, 900000000}, 0},
          {VEL, 1, {2, 100000000}, 0},
          {JACOB, 1, {2, 100000000}, 1}},
         1,
         1,
         -1},
        {"nanoseconds count within a second",
         0.5,
         {{JACOB, 0, {5, 2}, 0}, {VEL, 1, {5, 3}, 0}, {JACOB, 1, {5, 3}, 1}},
         1,
         1,
         -1},
        {"older angles hold the velocity while the rest pull uses them",
         0.5,
         {{TH, 0, {1, 0}, 0}, {JACOB, 1, {2, 0}, 0}, {VEL, 1, {2, 0}, 0}, {TH, 1, {2, 0}, 1}},
         1,
         1,
         1},
        {"older angles do not hold it with the rest pull off",
         0.0,
         {{TH, 0, {1, 0}, 0}, {JACOB, 1, {2, 0}, 0}, {VEL, 1, {2, 0}, 1}},
         1,
         1,
         0},
        {"without angles the pull is off and nothing waits for them",
         0.5,
         {{JACOB, 1, {2, 0}, 0}, {VEL, 1, {2, 0}, 1}},
         1,
         1,
         -1},
        {"one solve per velocity, whatever comes after it",
         0.5,
         {{JACOB, 0, {1, 0}, 0},
          {VEL, 0, {1, 0}, 1},
          {JACOB, 1, {2, 0}, 1},
          {TH, 1, {2, 0}, 1},
          {JACOB, 1, {2, 0}, 1}},
         0,
         0,
         -1},
        {"an unstamped velocity before any Jacobian is dropped, as without stamps",
         0.5,
         {{VEL, 0, {}, 0}, {JACOB, 0, {}, 0}, {VEL, 1, {}, 1}},
         0,
         1,
         -1},
        {"an unstamped Jacobian serves a stamped velocity",
         0.5,
         {{JACOB, 0, {}, 0}, {VEL, 1, {3, 0}, 1}},
         0,
         1,
         -1},
        {"a stamped Jacobian serves an unstamped velocity",
         0.5,
         {{JACOB, 0, {3, 0}, 0}, {VEL, 1, {}, 1}},
         0,
         1,
         -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(c->deactivate(), RTC::RTC_OK);  // forgets every sample
        setRestWeight(k.restWeight);
        ASSERT_EQ(c->activate(), RTC::RTC_OK);
        restartCount();
        for (std::size_t i = 0; i < k.steps.size(); ++i) {
            const Step& step = k.steps[i];
            send(step.in, step.pose, step.t);
            EXPECT_EQ(calls(), step.callsAfter) << "after step " << i;
        }
        EXPECT_EQ(last(), solveOf(k.jacobianPose, k.velocityPose, k.anglesPose));
    }
    EXPECT_EQ(c->sourceRestarts(), 0u) << "stamps that only go forward restart nothing";
}

// A zero task velocity means "stop": it is answered at once with zero joint
// velocities, the rest pull left out, whatever its stamp. (A frame control
// that stops publishes one stamped with the time it stopped, and no Jacobian
// of that stamp ever comes.) Only before the first Jacobian since the
// activation does it wait, like any velocity.
TEST_F(SolverPairing, AZeroTaskVelocityStopsTheJointsAtOnce) {
    const Dls::TaskVector zero = Dls::TaskVector::Zero();
    const std::vector<double> stopped(7, 0.0);
    ASSERT_NE(solveOf(0, 0, 0), stopped);
    Dls::JointVector pullOnly;
    reference.solve(poses[0].J, zero, &poses[0].q, pullOnly);
    ASSERT_GT(pullOnly.norm(), 1e-3) << "the rest pull alone would move the joints";

    send(TH, 0, {10, 0});
    send(JACOB, 0, {10, 0});
    send(VEL, 0, {10, 0});
    ASSERT_EQ(calls(), 1);
    const struct {
        const char* name;
        Stamp t;
    } stamps[] = {{"unstamped", {}}, {"the stamp of the data held", {10, 0}}, {"later", {12, 0}}};
    for (const auto& k : stamps) {
        SCOPED_TRACE(k.name);
        const int before = calls();
        sendVelocity(zero, k.t);
        EXPECT_EQ(calls(), before + 1);
        EXPECT_EQ(last(), stopped);
    }

    // A velocity waiting for its Jacobian is dropped by a later stop, so the
    // stop is not undone when that Jacobian comes.
    send(VEL, 1, {14, 0});
    sendVelocity(zero, {15, 0});
    EXPECT_EQ(last(), stopped);
    const int afterStop = calls();
    send(TH, 1, {14, 0});
    send(JACOB, 1, {14, 0});
    EXPECT_EQ(calls(), afterStop);

    // Before any Jacobian since the activation it waits, then stops.
    ASSERT_EQ(c->deactivate(), RTC::RTC_OK);
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    restartCount();
    sendVelocity(zero, {20, 0});
    send(TH, 2, {20, 0});
    EXPECT_EQ(calls(), 0);
    send(JACOB, 2, {20, 0});
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(last(), stopped);
    EXPECT_EQ(c->sourceRestarts(), 0u);
}

// A source whose stamps go back (its host restarted with a clock behind the
// old stamps) starts the pairing over: what is held from before that is newer
// than the new stamp is dropped or waits for fresh data, and the samples of
// the new run pair among themselves. Each input whose stamps went back counts
// once.
TEST_F(SolverPairing, AStampGoingBackOnAnInputRestartsThePairing) {
    struct Step {
        Input in;
        int pose;
        Stamp t;
        int callsAfter;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int jacobianPose, velocityPose, anglesPose;  // of the last solve; no angles: -1
        std::uint64_t restarts;
    };
    const Case cases[] = {
        {"the simulator's host restarts behind, its samples first",
         {{TH, 0, {100, 0}, 0},
          {JACOB, 0, {100, 0}, 0},
          {VEL, 0, {100, 0}, 1},
          {TH, 1, {5, 0}, 1},
          {JACOB, 1, {5, 0}, 1},
          {VEL, 1, {5, 0}, 2}},
         1,
         1,
         1,
         3},
        {"the new run's velocity first: not solved with the old pose",
         {{TH, 0, {100, 0}, 0},
          {JACOB, 0, {100, 0}, 0},
          {VEL, 0, {100, 0}, 1},
          {VEL, 1, {5, 0}, 1},
          {JACOB, 1, {5, 0}, 1},
          {TH, 1, {5, 0}, 2}},
         1,
         1,
         1,
         3},
        {"a velocity waiting from before is dropped, even once the new run passes it",
         {{TH, 0, {100, 0}, 0},
          {JACOB, 0, {100, 0}, 0},
          {VEL, 0, {101, 0}, 0},
          {JACOB, 1, {5, 0}, 0},
          {TH, 1, {5, 0}, 0},
          {VEL, 1, {5, 0}, 1},
          {TH, 2, {101, 0}, 1},
          {JACOB, 2, {101, 0}, 1}},
         1,
         1,
         1,
         3},
        {"an older velocity replaces the waiting one",
         {{VEL, 1, {2, 0}, 0}, {VEL, 0, {1, 0}, 0}, {JACOB, 1, {2, 0}, 1}, {JACOB, 2, {3, 0}, 1}},
         1,
         0,
         -1,
         1},
        {"a step back of a nanosecond counts",
         {{JACOB, 0, {7, 5}, 0},
          {TH, 0, {7, 5}, 0},
          {VEL, 0, {7, 5}, 1},
          {JACOB, 1, {7, 4}, 1},
          {VEL, 1, {7, 4}, 1},
          {TH, 1, {7, 4}, 2}},
         1,
         1,
         1,
         3},
        {"unstamped samples never count",
         {{JACOB, 0, {7, 5}, 0}, {JACOB, 1, {}, 0}, {VEL, 1, {7, 5}, 1}, {VEL, 0, {}, 2}},
         1,
         0,
         -1,
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(c->deactivate(), RTC::RTC_OK);  // forgets every sample and stamp
        ASSERT_EQ(c->activate(), RTC::RTC_OK);
        restartCount();
        const std::uint64_t restartsBefore = c->sourceRestarts();
        for (std::size_t i = 0; i < k.steps.size(); ++i) {
            const Step& step = k.steps[i];
            send(step.in, step.pose, step.t);
            EXPECT_EQ(calls(), step.callsAfter) << "after step " << i;
        }
        EXPECT_EQ(last(), solveOf(k.jacobianPose, k.velocityPose, k.anglesPose));
        EXPECT_EQ(c->sourceRestarts() - restartsBefore, k.restarts);
    }
}

TEST_F(SolverPairing, AWaitingVelocityDoesNotOutliveAStop) {
    CORBA::ULong sec = 1;
    for (const probe::Restart& restart : probe::restarts(*c)) {
        SCOPED_TRACE(restart.name);
        sec += 2;
        send(JACOB, 0, {sec, 0});
        const int before = calls();
        send(VEL, 1, {sec + 1, 0});
        EXPECT_EQ(calls(), before) << "waits for its Jacobian";
        restart.run();
        send(JACOB, 1, {sec + 1, 0});
        EXPECT_EQ(calls(), before);
        send(VEL, 1, {sec + 1, 0});
        EXPECT_EQ(calls(), before + 1);
        EXPECT_EQ(last(), solveOf(1, 1, -1));
    }
}

// The three in-ports are fed by three threads at once, one round of samples
// per stamp: each round must give exactly the solve of its own pose, also the
// first round after the stamps went back (a restarted source), which counts
// once per input.
TEST_F(SolverPairing, PairsSamplesArrivingOnThreeThreadsAtOnce) {
    const CORBA::ULong jumpBack = 150, behind = 100000;
    send(TH, 0, {behind + 1, 0});
    send(JACOB, 0, {behind + 1, 0});
    send(VEL, 0, {behind + 1, 0});
    ASSERT_EQ(calls(), 1);
    for (CORBA::ULong round = 2; round <= 300 && !HasFailure(); ++round) {
        const CORBA::ULong sec = round < jumpBack ? behind + round : round;
        const int p = static_cast<int>(round % 3);
        std::atomic<int> started{0};
        std::vector<std::thread> feeders;
        for (Input in : {VEL, JACOB, TH}) {
            feeders.emplace_back([&, in] {
                started.fetch_add(1);
                while (started.load() < 3) std::this_thread::yield();
                send(in, p, {sec, 0});
            });
        }
        for (std::thread& t : feeders) t.join();
        EXPECT_EQ(calls(), static_cast<int>(round)) << "round " << round;
        EXPECT_EQ(last(), solveOf(p, p, p)) << "round " << round;
    }
    EXPECT_EQ(c->sourceRestarts(), 3u);
}

}  // namespace
