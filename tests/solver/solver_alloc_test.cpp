#include <gtest/gtest.h>

#include "../common/alloc_counter.h"
#include "../common/probe.h"
#include "arm.h"
#include "solver.h"

namespace {

// Every in-port's path, with the rest pull and a rotated task frame in use so
// that the whole solve runs. Eigen allocates through malloc, not operator new,
// which this counter does not see; the solver uses fixed-size types only, for
// which Eigen never allocates.
TEST(SolverAllocation, NoneInTheSamplePaths) {
    probe::Owned<solver> c(new solver(nullptr));
    RTC::ExecutionOptions manual;
    manual.manual = true;
    ASSERT_EQ(c->initialize(manual), RTC::RTC_OK);
    RTC::TimedDoubleSeq outData;
    RTC::InPort<RTC::TimedDoubleSeq> out("joint_vel", outData);
    ASSERT_TRUE(c->findOutPort("joint_vel")->connect(out));
    auto port = [&](const char* name) {
        return static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(c->findInPort(name));
    };
    auto *vel = port("vel"), *jacob = port("jacob"), *th = port("th");
    Frame task{};
    task.mat[0][1] = -1;
    task.mat[1][0] = task.mat[2][2] = 1;
    c->service().set_task_frame(task);
    const Joints rest = {0, 0.5, 0, 1.0, 0, 0.5, 0};
    c->service().set_rest(rest, 0.5);
    ASSERT_EQ(c->activate(), RTC::RTC_OK);

    const Dls::JointVector q = solver_test::joints(solver_test::REGULAR);
    const Dls::Jacobian J = solver_test::jacobian_at(q);
    RTC::TimedDoubleSeq jacobSample = probe::filled(42, 0.0), thSample = probe::filled(7, 0.0);
    for (CORBA::ULong i = 0; i < 42; ++i) jacobSample.data[i] = J.data()[i];
    for (CORBA::ULong i = 0; i < 7; ++i) thSample.data[i] = q[i];
    RTC::TimedDoubleSeq v = probe::sample({500, -300, 200, 0.4, 0.2, -0.3});
    auto one = [&](int i) {
        thSample.data[0] = q[0] + i * 1e-6;
        th->put(thSample);
        jacob->put(jacobSample);
        v.data[0] = 500 + i * 1e-3;
        vel->put(v);
    };
    for (int i = 0; i < 64; ++i) one(i);
    const long before = alloc_counter::count().load();
    for (int i = 0; i < 10000; ++i) one(i);
    EXPECT_EQ(alloc_counter::count().load() - before, 0);
    EXPECT_EQ(out.accepted(), 10064u);
}

}  // namespace
