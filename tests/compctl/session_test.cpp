// A session borrows the process's ORB: here a manager's, as in a host, a
// test or a benchmark that runs compctl's commands in its own process. The
// ORB must serve on after each session is gone.
#include <gtest/gtest.h>

#include <sstream>

#include "../common/orb_environment.h"
#include "compctl.h"
#include "operations.h"
#include "session.h"

ARMCTL_ORB_ENVIRONMENT("compctl_session_test")

namespace compctl {
namespace {

// This process's own host ("127.0.0.1:PORT"), which its manager serves.
std::string ownHost() {
    const std::string url = RTC::Manager::instance()->endpointUrl();
    return url.substr(std::string("corbaloc::").size());
}

TEST(BorrowedOrb, SessionsOneAfterTheOtherLeaveTheOrbServing) {
    CORBA::ORB_ptr orb = probe::orb();
    const std::string host = ownHost();
    for (int round = 0; round < 2; ++round) {
        {
            Session session(orb, 2000);
            EXPECT_TRUE(takeSnapshot(session, host).components.empty()) << round;
        }
        std::ostringstream out, err;
        EXPECT_EQ(runCompctl(orb, {"--host", host, "list"}, out, err), 0) << err.str();
        EXPECT_NE(out.str().find(" at " + host + ": 0 components"), std::string::npos) << out.str();
    }
    // The ORB itself still answers: a new reference, a call through it.
    CORBA::Object_var object = orb->string_to_object(controlUrl(host).c_str());
    RTC::Control_var control = RTC::Control::_narrow(object);
    ASSERT_FALSE(CORBA::is_nil(control));
    CORBA::String_var name = control->host_name();
    EXPECT_STREQ(name.in(), "compctl_session_test");
}

}  // namespace
}  // namespace compctl
