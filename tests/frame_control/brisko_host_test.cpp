// The briskoComp program in a process of its own, its service called by URL
// from this one (which sets up its own manager and ORB once).
#include <gtest/gtest.h>

#include <cmath>
#include <com_brisko.hh>

#include "../common/host.h"
#include "../common/orb_environment.h"
#include "../common/probe.h"

ARMCTL_ORB_ENVIRONMENT("brisko_host_test")

namespace {

TEST(BriskoHost, CreatesBriskoServesSetParamByUrlAndExitsOnSigterm) {
    // No component is named in the arguments: the program creates brisko0 by itself.
    probe::ChildHost host(ARMCTL_BIN_DIR "/briskoComp", {"--endpoint", "127.0.0.1:0"});
    ASSERT_FALSE(host.url().empty()) << host.output();
    EXPECT_NE(host.output().find("(components: brisko0)"), std::string::npos) << host.output();

    CORBA::Object_var obj = RTC::Manager::instance()->getORB()->string_to_object(
        (host.url() + "/brisko0.com_brisko").c_str());
    ComFrmCtrl_var planner = ComFrmCtrl::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(planner));
    EXPECT_NO_THROW(planner->set_param(2.0, 100.0, 0.0));
    // Zero is a valid value for all three parameters; the refusals start below it.
    EXPECT_NO_THROW(planner->set_param(0.0, 0.0, 0.0));
    // The refusals must reach a caller in another process as BAD_PARAM, both for a negative value
    // and for a NaN, which a plain check for less than zero would let through.
    EXPECT_THROW(planner->set_param(-1.0, 100.0, 0.0), CORBA::BAD_PARAM);
    EXPECT_THROW(planner->set_param(1.0, std::nan(""), 0.0), CORBA::BAD_PARAM);
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

TEST(BriskoHost, LoadsFurtherModulesNextToBrisko) {
    // The extra arguments add to the program's own component and do not replace it, so brisko0 is
    // listed first and umbrin0 after it.
    probe::ChildHost host(
        ARMCTL_BIN_DIR "/briskoComp",
        {"--endpoint", "127.0.0.1:0", "--load", "umbrin", "--create", "umbrin", "--activate"});
    ASSERT_FALSE(host.url().empty()) << host.output();
    EXPECT_NE(host.output().find("(components: brisko0 umbrin0)"), std::string::npos)
        << host.output();
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

}  // namespace
