// Each component in a host process of its own, as a program or as a module a
// host loads: the host lists it in its ready line, its service (if it has
// one) answers by URL from this program (which sets up its own manager and
// ORB once) and refuses bad arguments, and SIGTERM ends the host with exit
// status 0. One table of hosts.
#include <gtest/gtest.h>

#include <cmath>
#include <com_brisko.hh>
#include <com_ct.hh>
#include <com_fk.hh>
#include <com_solver.hh>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../common/host.h"
#include "../common/orb_environment.h"

ARMCTL_ORB_ENVIRONMENT("components_host_test")

namespace {

// Calls a component's service, reached by its URL.
using ServiceCheck = std::function<void(CORBA::Object_ptr)>;

struct HostCase {
    std::string name;  // a test name
    std::string program;
    std::vector<std::string> args;  // after --endpoint 127.0.0.1:0
    std::string components;         // the ready line's list
    std::string service;            // "<instance>.<service>", "" for none
    ServiceCheck check;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

Frame identity() {
    Frame f{};
    for (int i = 0; i < 3; ++i) f.mat[i][i] = 1.0;
    return f;
}

void umbrinTakesSetTrans(CORBA::Object_ptr obj) {
    ComCt_var ct = ComCt::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(ct));
    Frame t = identity();
    t.pos[0] = 10;
    EXPECT_NO_THROW(ct->set_trans(t));
    t.pos[2] = std::nan("");
    EXPECT_THROW(ct->set_trans(t), CORBA::BAD_PARAM);
}

void briskoTakesSetParam(CORBA::Object_ptr obj) {
    ComFrmCtrl_var planner = ComFrmCtrl::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(planner));
    EXPECT_NO_THROW(planner->set_param(2.0, 100.0, 0.0));
    EXPECT_NO_THROW(planner->set_param(0.0, 0.0, 0.0));
    EXPECT_THROW(planner->set_param(-1.0, 100.0, 0.0), CORBA::BAD_PARAM);
    EXPECT_THROW(planner->set_param(1.0, std::nan(""), 0.0), CORBA::BAD_PARAM);
}

void keldaTakesSetTool(CORBA::Object_ptr obj) {
    ComFk_var service = ComFk::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(service));
    Frame tool = identity();
    tool.pos[2] = 100.0;
    EXPECT_NO_THROW(service->set_tool(tool));
    tool.pos[0] = NAN;
    EXPECT_THROW(service->set_tool(tool), CORBA::BAD_PARAM);
}

void solverTakesItsSettings(CORBA::Object_ptr obj) {
    ComSolver_var service = ComSolver::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(service));
    EXPECT_NO_THROW(service->set_param(1e-3, 40.0, 1.0, 200.0));
    EXPECT_THROW(service->set_param(0.0, 40.0, 1.0, 200.0), CORBA::BAD_PARAM);
    const Joints rest = {0, 0.5, 0, 1.0, 0, 0.5, 0};
    EXPECT_NO_THROW(service->set_rest(rest, 0.5));
    EXPECT_THROW(service->set_rest(rest, -1.0), CORBA::BAD_PARAM);
    Frame task = identity();
    EXPECT_NO_THROW(service->set_task_frame(task));
    task.mat[1][2] = std::nan("");
    EXPECT_THROW(service->set_task_frame(task), CORBA::BAD_PARAM);
}

// A module loaded, created (and activated, unless `activate` is false) by
// the plain host.
HostCase inComphost(const std::string& module, const std::string& service = "",
                    ServiceCheck check = {}, bool activate = true) {
    std::vector<std::string> args = {"--load", module, "--create", module};
    if (activate) args.push_back("--activate");
    return {module + "InComphost",
            ARMCTL_BIN_DIR "/comphost",
            args,
            "(components: " + module + "0)",
            service,
            std::move(check)};
}

std::vector<HostCase> hostCases() {
    return {
        {"sorvatComp", ARMCTL_BIN_DIR "/sorvatComp", {}, "(components: sorvat0)", "", {}},
        inComphost("sorvat"),
        {"briskoComp",
         ARMCTL_BIN_DIR "/briskoComp",
         {},
         "(components: brisko0)",
         "brisko0.com_brisko",
         briskoTakesSetParam},
        // Further modules next to the program's own component.
        {"briskoCompWithUmbrin",
         ARMCTL_BIN_DIR "/briskoComp",
         {"--load", "umbrin", "--create", "umbrin", "--activate"},
         "(components: brisko0 umbrin0)",
         "",
         {}},
        inComphost("umbrin", "umbrin0.com_ct", umbrinTakesSetTrans, /*activate=*/false),
        inComphost("kelda", "kelda0.com_fk", keldaTakesSetTool),
        inComphost("solver", "solver0.com_solver", solverTakesItsSettings),
    };
}

class ComponentHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(ComponentHost, ListsItsComponentsServesByUrlAndExitsOnSigterm) {
    const HostCase& c = GetParam();
    std::vector<std::string> args = {"--endpoint", "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    probe::ChildHost host(c.program, args);
    ASSERT_FALSE(host.url().empty()) << host.output();
    EXPECT_NE(host.output().find(c.components), std::string::npos) << host.output();
    if (!c.service.empty()) {
        CORBA::Object_var obj =
            probe::orb()->string_to_object((host.url() + "/" + c.service).c_str());
        c.check(obj);
    }
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Components, ComponentHost, ::testing::ValuesIn(hostCases()),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                             return info.param.name;
                         });

}  // namespace
