// The solver module loaded by a host in a process of its own, its service
// called by URL from this one.
#include <gtest/gtest.h>

#include <cmath>
#include <com_solver.hh>

#include "../common/host.h"
#include "../common/orb_environment.h"
#include "../common/probe.h"

// Drives the solver from outside: a child host loads and activates it on a port the system picks,
// and the service reference is built from the host's URL. Accepted and refused settings then go
// through real remote calls, so BAD_PARAM has to arrive as the same exception in this process.
ARMCTL_ORB_ENVIRONMENT("solver_process_test")

namespace {

TEST(SolverHost, LoadsInAHostAndTakesItsSettingsByUrl) {
    probe::ChildHost host(
        ARMCTL_BIN_DIR "/comphost",
        {"--endpoint", "127.0.0.1:0", "--load", "solver", "--create", "solver", "--activate"});
    ASSERT_FALSE(host.url().empty()) << host.output();
    EXPECT_NE(host.output().find("(components: solver0)"), std::string::npos) << host.output();

    CORBA::Object_var obj =
        probe::orb()->string_to_object((host.url() + "/solver0.com_solver").c_str());
    ComSolver_var service = ComSolver::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(service));
    EXPECT_NO_THROW(service->set_param(1e-3, 40.0, 1.0, 200.0));
    EXPECT_THROW(service->set_param(0.0, 40.0, 1.0, 200.0), CORBA::BAD_PARAM);
    const Joints rest = {0, 0.5, 0, 1.0, 0, 0.5, 0};
    EXPECT_NO_THROW(service->set_rest(rest, 0.5));
    EXPECT_THROW(service->set_rest(rest, -1.0), CORBA::BAD_PARAM);
    Frame task{};
    // The braces zero the frame, which is no rotation; ones on the diagonal make it the identity.
    task.mat[0][0] = task.mat[1][1] = task.mat[2][2] = 1.0;
    EXPECT_NO_THROW(service->set_task_frame(task));
    task.mat[1][2] = std::nan("");
    EXPECT_THROW(service->set_task_frame(task), CORBA::BAD_PARAM);
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

}  // namespace
