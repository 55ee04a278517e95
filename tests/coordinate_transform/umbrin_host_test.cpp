// The umbrin module loaded by a host in a process of its own, its service
// called by URL from this one (which sets up its own manager and ORB once).
#include <gtest/gtest.h>

#include <cmath>
#include <com_ct.hh>

#include "../common/host.h"
#include "../common/orb_environment.h"
#include "../common/probe.h"

ARMCTL_ORB_ENVIRONMENT("umbrin_host_test")

namespace {

TEST(UmbrinModule, LoadsInAHostAndServesSetTransByUrl) {
    probe::ChildHost host(ARMCTL_BIN_DIR "/comphost",
                          {"--endpoint", "127.0.0.1:0", "--load", "umbrin", "--create", "umbrin"});
    ASSERT_FALSE(host.url().empty()) << host.output();
    EXPECT_NE(host.output().find("(components: umbrin0)"), std::string::npos) << host.output();

    CORBA::Object_var obj = RTC::Manager::instance()->getORB()->string_to_object(
        (host.url() + "/umbrin0.com_ct").c_str());
    ComCt_var ct = ComCt::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(ct));
    Frame t = {};
    for (int i = 0; i < 3; ++i) t.mat[i][i] = 1.0;
    t.pos[0] = 10;
    EXPECT_NO_THROW(ct->set_trans(t));
    t.pos[2] = std::nan("");
    EXPECT_THROW(ct->set_trans(t), CORBA::BAD_PARAM);
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

}  // namespace
