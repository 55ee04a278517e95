// kelda loaded in a host process of its own; its service called by URL from
// this process.
#include <gtest/gtest.h>

#include <com_fk.hh>

#include "../common/host.h"
#include "../common/orb_environment.h"
#include "../common/probe.h"

ARMCTL_ORB_ENVIRONMENT("kelda_process_test")

namespace {

TEST(KeldaHost, LoadsCreatesAndTakesSetToolByUrl) {
    // Port 0 lets the system choose a free port, so the service address has to be taken from the
    // host's URL.
    probe::ChildHost host(ARMCTL_BIN_DIR "/comphost", {"--endpoint", "127.0.0.1:0", "--load",
                                                       "kelda", "--create", "kelda", "--activate"});
    ASSERT_FALSE(host.url().empty()) << host.output();
    EXPECT_NE(host.output().find("(components: kelda0)"), std::string::npos);
    CORBA::Object_var obj = RTC::Manager::instance()->getORB()->string_to_object(
        (host.url() + "/kelda0.com_fk").c_str());
    ComFk_var service = ComFk::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(service));
    Frame tool{};
    // A zeroed matrix is no rotation and would be refused, so the diagonal is set to make it the
    // identity.
    tool.mat[0][0] = tool.mat[1][1] = tool.mat[2][2] = 1.0;
    tool.pos[2] = 100.0;
    service->set_tool(tool);
    tool.pos[0] = NAN;
    // The servant's exception has to cross the process boundary and arrive as the same CORBA type.
    EXPECT_THROW(service->set_tool(tool), CORBA::BAD_PARAM);
    EXPECT_EQ(host.stop(), 0);
}

}  // namespace
