// The control object of a host, driven through the ORB as a tool drives it:
// corbaloc::127.0.0.1:PORT/manager of a child host. Listing, lifecycle,
// wiring, remote loading, subscriptions, shutdown, and the endpoint warning.
#include <gtest/gtest.h>

#include <Remote.hh>
#include <algorithm>
#include <cmath>
#include <com_ct.hh>
#include <echo.hh>
#include <functional>
#include <memory>

#include "../common/eventually.h"
#include "../common/host.h"
#include "../common/orb_environment.h"
#include "../common/probe.h"
#include "../common/proc_state.h"

// Starts real host processes and drives their control objects over CORBA, checking the replies,
// the listed state and the captured output. Each test builds its own Host, which waits for the
// child to report its URL and resolves /manager below it; a test goes on only if that reference is
// not nil. Changes go through control calls and are then read back from a fresh list(), which is a
// snapshot, so effects that take time are polled for. Refused calls arrive as ControlError, and
// their reason text is what the tests compare.
ARMCTL_ORB_ENVIRONMENT("control_host_test");

namespace {

// Passed to every child, so a module can be loaded by bare name from either folder. Tests add
// their own options after these.
const std::vector<std::string> kModuleDirs = {"--module-dir", ARMCTL_MODULE_DIR, "--module-dir",
                                              ARMCTL_TEST_MODULE_DIR};

// A child host and its control object.
struct Host {
    // Port 0 lets the system choose a free port, so hosts of parallel test runs do not collide;
    // the port actually taken is read back from the child's URL. Both output streams are captured
    // because tests look for warnings and print the output when the start fails.
    explicit Host(std::vector<std::string> extra, const std::string& endpoint = "127.0.0.1:0",
                  const std::string& program = ARMCTL_BIN_DIR "/briskoComp") {
        std::vector<std::string> args = {"--endpoint", endpoint};
        args.insert(args.end(), kModuleDirs.begin(), kModuleDirs.end());
        args.insert(args.end(), extra.begin(), extra.end());
        child =
            std::make_unique<probe::ChildHost>(program, args, probe::ChildHost::Start::AwaitReady,
                                               probe::ChildHost::Capture::StdoutAndStderr);
        // A child that gave no URL leaves `control` nil instead of throwing here. The test's own
        // is_nil assertion then fails and shows what the child printed.
        if (child->url().empty()) return;
        CORBA::Object_var obj = probe::orb()->string_to_object((child->url() + "/manager").c_str());
        // The narrow returns a reference of its own, so `obj` and `control` each release theirs.
        control = RTC::Control::_narrow(obj);
    }
    // Declared before `control` so that it is destroyed after it: members go in reverse order, and
    // the reference is released while the child object still exists.
    std::unique_ptr<probe::ChildHost> child;
    RTC::Control_var control;
};

// The host most cases use: brisko0 (its own), halmir0, kelda0, svcprobe0.
std::vector<std::string> loopHost() {
    // Without --activate the components start inactive, which the listing and refusal tests rely
    // on.
    return {"--load",   "halmir", "--load",   "kelda", "--load",   "svcprobe",
            "--create", "halmir", "--create", "kelda", "--create", "svcprobe"};
}

// Runs a call that is expected to be refused and returns the reason, copied out before the
// exception is gone. Only ControlError is caught: a lost connection or another system exception
// passes through and fails the test instead of looking like a refusal.
std::string refusalOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RTC::ControlError& e) {
        return e.reason.in();
    }
    // Stands for a call that went through. It contains none of the reasons searched for, so an
    // unexpected success fails those checks and shows up in their message.
    return "<accepted>";
}

// Returns a pointer into `list`, or null if no component has that name. The caller must keep the
// sequence alive for as long as it uses the pointer.
const RTC::ComponentState* findComponent(const RTC::ComponentStateSeq& list, const char* name) {
    for (CORBA::ULong i = 0; i < list.length(); ++i)
        if (std::string(list[i].name.in()) == name) return &list[i];
    return nullptr;
}

// The pointer leads into the component's own port sequence, so it too lasts only as long as the
// list that the component came from.
const RTC::PortState* findPort(const RTC::ComponentState& c, const char* name) {
    for (CORBA::ULong i = 0; i < c.ports.length(); ++i)
        if (std::string(c.ports[i].name.in()) == name) return &c.ports[i];
    return nullptr;
}

// The connections of out-port `instance.port`, as the host lists them.
RTC::ConnectionStateSeq connectionsOf(RTC::Control_ptr control, const char* instance,
                                      const char* port) {
    // The list is freed on return, so the connections are returned as a copy. An unknown component
    // or port gives an empty sequence as well: a length of 0 alone does not prove that the port
    // exists.
    RTC::ComponentStateSeq_var list = control->list();
    const RTC::ComponentState* c = findComponent(list.in(), instance);
    if (!c || !findPort(*c, port)) return RTC::ConnectionStateSeq();
    return findPort(*c, port)->connections;
}

std::string stateOf(RTC::Control_ptr control, const char* instance) {
    RTC::ComponentStateSeq_var list = control->list();
    const RTC::ComponentState* c = findComponent(list.in(), instance);
    // The text is copied into the returned string before the list that owns it is released.
    return c ? c->state.in() : "<none>";
}

TEST(ControlHost, ListShowsComponentsPortsConnectionsAndServices) {
    Host host(loopHost());
    ASSERT_FALSE(CORBA::is_nil(host.control)) << host.child->output();
    RTC::Control_ptr control = host.control.in();
    // The String_var temporaries free the returned strings at the end of the statement, after the
    // comparison has read them.
    EXPECT_STREQ(CORBA::String_var(control->interface_id()).in(), RTC::Control::_PD_repoId);
    EXPECT_STREQ(CORBA::String_var(control->host_name()).in(), "briskoComp");
    EXPECT_EQ(std::string(CORBA::String_var(control->url()).in()), host.child->url());

    RTC::StringSeq_var factories = control->factories();
    std::vector<std::string> ids(factories->length());
    for (CORBA::ULong i = 0; i < factories->length(); ++i) ids[i] = factories[i].in();
    for (const char* id : {"brisko", "halmir", "kelda", "svcprobe", "svcprobe_twin"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;

    // Made before the list is fetched, since a list already taken would not show it.
    control->connect("halmir0.th", "kelda0.th", RTC::ConnectionPolicy());
    RTC::ComponentStateSeq_var list = control->list();
    // Three components created by option plus brisko0, which the host program brings itself.
    ASSERT_EQ(list->length(), 4u);
    const RTC::ComponentState* halmir = findComponent(list.in(), "halmir0");
    ASSERT_TRUE(halmir);
    EXPECT_STREQ(halmir->type.in(), "halmir");
    EXPECT_STREQ(halmir->state.in(), "inactive");
    EXPECT_EQ(halmir->rate_hz, 100.0);
    const RTC::PortState* th = findPort(*halmir, "th");
    ASSERT_TRUE(th);
    EXPECT_EQ(th->direction, RTC::PORT_OUT);
    EXPECT_STREQ(th->data_type.in(), "IDL:RTC/TimedDoubleSeq:1.0");
    ASSERT_EQ(th->connections.length(), 1u);
    EXPECT_STREQ(th->connections[0].peer.in(), "kelda0.th");
    EXPECT_FALSE(th->connections[0].remote);
    const RTC::PortState* vel = findPort(*halmir, "vel");
    ASSERT_TRUE(vel);
    EXPECT_EQ(vel->direction, RTC::PORT_IN);

    const RTC::ComponentState* probe = findComponent(list.in(), "svcprobe0");
    ASSERT_TRUE(probe);
    ASSERT_EQ(probe->services.length(), 1u);
    EXPECT_STREQ(probe->services[0].name.in(), "echo");
    EXPECT_STREQ(probe->services[0].type.in(), "Echo");
    // A service's URL is the host's URL followed by "/instance.service", the same form in which
    // ports are addressed below.
    EXPECT_EQ(std::string(probe->services[0].url.in()), host.child->url() + "/svcprobe0.echo");

    // The reference the host hands out reaches the service.
    CORBA::Object_var obj = control->service("svcprobe0", "echo");
    Echo_var echo = Echo::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(echo));
    EXPECT_EQ(echo->twice(21), 42);

    // Samples flow over the connection once the simulator runs.
    control->activate("halmir0");
    // Activation returns before samples have necessarily arrived, so both ends are polled: the
    // receiver's accepted count and the sender's delivered count must each have left zero. `now`
    // has to stay in scope while `in` points into it.
    EXPECT_TRUE(probe::eventually([&] {
        RTC::ComponentStateSeq_var now = control->list();
        const RTC::PortState* in = findPort(*findComponent(now.in(), "kelda0"), "th");
        return in->accepted > 0 && connectionsOf(control, "halmir0", "th")[0].delivered > 0;
    }));
}

// A transform turning 45 degrees about z makes a frame of 1.7e308 overflow
// (a row sums two such values): the transform's out-port refuses the result
// and the host lists it as a non-finite write of that port, apart from its
// other counters.
TEST(ControlHost, ListCountsTheNonFiniteWritesOfEachOutPort) {
    Host host({"--load", "umbrin", "--create", "umbrin", "--activate"});
    ASSERT_FALSE(CORBA::is_nil(host.control)) << host.child->output();
    RTC::Control_ptr c = host.control.in();
    CORBA::Object_var obj = c->service("umbrin0", "com_ct");
    ComCt_var ct = ComCt::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(ct));
    // The sine and cosine of 45 degrees, about 0.7071. With both inputs at 1.7e308 each product is
    // about 1.2e308, which still fits a double, but their sum of about 2.4e308 exceeds the largest
    // double, about 1.8e308, and becomes infinite.
    const double half = std::sqrt(0.5);
    // The braces zero the frame, so only the rotation's non-zero entries need setting; mat[2][2]
    // is among them because the z axis maps to itself.
    Frame turn{};
    turn.mat[0][0] = half;
    turn.mat[0][1] = -half;
    turn.mat[1][0] = half;
    turn.mat[1][1] = half;
    turn.mat[2][2] = 1.0;
    ct->set_trans(turn);
    c->subscribe("umbrin0.out", 4);  // a connected port checks what it stages

    obj = probe::orb()->string_to_object((host.child->url() + "/umbrin0.in").c_str());
    RTC::DataInPort_var in = RTC::DataInPort::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(in));
    // The first frame is finite on the way in and overflows only in the transform. The second, all
    // ones, stays finite after it, so a count of 1 rather than 2 shows that only the bad result
    // was counted.
    in->put_doubles(probe::filled(12, 1.7e308), 0, 0);
    in->put_doubles(probe::filled(12, 1.0), 0, 0);

    RTC::ComponentStateSeq_var list = c->list();
    const RTC::ComponentState* umbrin = findComponent(list.in(), "umbrin0");
    ASSERT_TRUE(umbrin);
    const RTC::PortState* out = findPort(*umbrin, "out");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->non_finite_writes, 1u);
    // A non-finite result must not be counted as a refused write as well; the two counters are
    // kept apart.
    EXPECT_EQ(out->refused_writes, 0u);
    const RTC::PortState* input = findPort(*umbrin, "in");
    ASSERT_TRUE(input);
    // Both frames were finite when they arrived, so the in-port accepts both and the overflow is
    // charged to the out-port alone.
    EXPECT_EQ(input->accepted, 2u);
    EXPECT_EQ(input->non_finite_writes, 0u);
}

// Runs a table of calls that must fail, compares a part of each reason, and checks afterwards that
// the component and port they aimed at are unchanged.
TEST(ControlHost, RefusalsSayWhatAndWhy) {
    Host host(loopHost());
    ASSERT_FALSE(CORBA::is_nil(host.control)) << host.child->output();
    RTC::Control_ptr c = host.control.in();
    const RTC::ConnectionPolicy policy{};
    // Nothing is expected to listen on port 1, so this peer cannot be reached. The reason must
    // repeat the URL, so that the user sees which end failed.
    const std::string ghostUrl = "corbaloc::127.0.0.1:1/kelda0.th";
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* reason;  // part of the reason given
    };
    // The limits are tried from outside on both sides: rates of 0 and 2e6 around 1e-09 to 1e+06,
    // depths of 0 and 1025 around 1 to 1024. The lambdas capture by reference, so the control
    // pointer, policy and URL must outlive the table.
    const Case cases[] = {
        {"create unknown", [&] { c->create("nope"); }, "'nope'"},
        {"delete unknown", [&] { c->delete_component("ghost0"); }, "unknown component \"ghost0\""},
        {"activate unknown", [&] { c->activate("ghost0"); }, "unknown component \"ghost0\""},
        {"deactivate inactive", [&] { c->deactivate("halmir0"); }, "it is inactive"},
        {"reset inactive", [&] { c->reset("halmir0"); }, "it is inactive"},
        {"rate zero", [&] { c->set_rate("halmir0", 0); }, "outside 1e-09..1e+06 Hz"},
        {"rate too high", [&] { c->set_rate("halmir0", 2e6); }, "outside 1e-09..1e+06 Hz"},
        {"rate of unknown", [&] { c->set_rate("ghost0", 10); }, "unknown component"},
        {"no such out-port", [&] { c->connect("halmir0.nope", "kelda0.th", policy); },
         "unknown out-port \"halmir0.nope\""},
        {"no such in-port", [&] { c->connect("halmir0.th", "kelda0.nope", policy); },
         "unknown in-port \"kelda0.nope\""},
        {"not a port name", [&] { c->connect("halmir0", "kelda0.th", policy); }, "not a port name"},
        {"types differ", [&] { c->connect("brisko0.state", "halmir0.vel", policy); },
         "sample types differ"},
        {"unreachable peer", [&] { c->connect("halmir0.th", ghostUrl.c_str(), policy); },
         "corbaloc::127.0.0.1:1/kelda0.th"},
        {"not connected", [&] { c->disconnect("halmir0.th", "kelda0.th"); }, "not connected"},
        {"no such service", [&] { c->service("svcprobe0", "nope"); }, "no service \"nope\""},
        {"depth zero", [&] { c->subscribe("halmir0.th", 0); }, "1 to 1024"},
        {"depth too big", [&] { c->subscribe("halmir0.th", 1025); }, "1 to 1024"},
        {"subscribe unknown", [&] { c->subscribe("ghost0.th", 1); }, "unknown component"},
        {"pull unknown",
         [&] {
             CORBA::ULongLong dropped;
             RTC::PulledSampleSeq_var s = c->pull(999, 0, dropped);
         },
         "no subscription 999"},
        // A name's control characters come back escaped: one line.
        {"name with a newline", [&] { c->activate("ghost\n0"); },
         "unknown component \"ghost\\n0\""},
        {"name with an escape", [&] { c->connect("halmir0.th\x1b[2J", "kelda0.th", policy); },
         "unknown out-port \"halmir0.th\\x1b[2J\""},
    };
    for (const Case& k : cases) {
        const std::string reason = refusalOf(k.call);
        EXPECT_NE(reason.find(k.reason), std::string::npos) << k.what << ": " << reason;
        // The cast matters where plain char is signed: a byte of 0x80 or above would be negative
        // there and fail the comparison although it is no control character.
        for (char ch : reason) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << reason;
    }
    // Nothing refused was done.
    EXPECT_EQ(stateOf(c, "halmir0"), "inactive");
    EXPECT_EQ(connectionsOf(c, "halmir0", "th").length(), 0u);
}

TEST(ControlHost, RemoteLoadTakesOnlyModuleNamesFromTheHostsDirectories) {
    // Started with no module loaded, so svcprobe can only become available through the remote load
    // below.
    Host host({});
    ASSERT_FALSE(CORBA::is_nil(host.control)) << host.child->output();
    RTC::Control_ptr c = host.control.in();
    const std::string path = ARMCTL_TEST_MODULE_DIR "/svcprobe.so";
    // The elements are all spelled as std::string because a loop over a braced list needs one
    // common type.
    for (const std::string& bad : {path, std::string("../test-modules/svcprobe"),
                                   std::string("svcprobe.so"), std::string(".."), std::string("")})
        EXPECT_NE(refusalOf([&] { c->load(bad.c_str()); }).find("only a module name"),
                  std::string::npos)
            << bad;
    // A module that is not there: said so, without naming the host's folders.
    const std::string missing = refusalOf([&] { c->load("nosuchmodule"); });
    EXPECT_NE(missing.find("not found in the host's module folders"), std::string::npos) << missing;
    EXPECT_EQ(missing.find(ARMCTL_TEST_MODULE_DIR), std::string::npos) << missing;
    // Before the load the type is unknown, so creation has to be refused, whatever the wording.
    // The name svcprobe0 further down shows that the failed attempt used up no number.
    EXPECT_EQ(refusalOf([&] { c->create("svcprobe"); }).find("<accepted>"), std::string::npos);

    c->load("svcprobe");
    CORBA::String_var name = c->create("svcprobe");
    EXPECT_STREQ(name.in(), "svcprobe0");

    // Loading it again and again costs the host nothing (it used to keep 8
    // bytes a call: 20,000 calls grew it by 160 kB and more). Not under
    // AddressSanitizer, whose quarantine keeps freed memory resident.
#if !defined(__SANITIZE_ADDRESS__)
    const auto rssKb = [&] {
        // Reads the child's resident memory, not the test's own. atol stops at the first character
        // that is no digit, so a unit after the number does no harm.
        return std::atol(probe::statusField(host.child->pid(), "VmRSS:").c_str());
    };
    // These calls are left out of the measurement so that one-time allocations and the allocator's
    // early growth fall before the baseline.
    for (int i = 0; i < 1000; ++i) c->load("svcprobe");
    const long before = rssKb();
    for (int i = 0; i < 20000; ++i) c->load("svcprobe");
    // 20,000 calls within 64 kB allow about 3 bytes a call, so a loss of 8 bytes a call, 160,000
    // bytes in all, would fail.
    EXPECT_LT(rssKb() - before, 64) << "kB";
#endif
}

// Components created through the control object follow the host's
// --activate, like those of its command line: a host restarted by a tool
// never starts a component by itself unless told so.
TEST(ControlHost, LifecycleAndCreationFollowTheHostsActivateOption) {
    for (const bool activate : {false, true}) {
        SCOPED_TRACE(activate ? "with --activate" : "without --activate");
        std::vector<std::string> args = {"--load", "halmir", "--create", "halmir"};
        if (activate) args.push_back("--activate");
        // Built inside the loop, so each setting gets a new child and the previous one is gone
        // before the next starts.
        Host host(args);
        ASSERT_FALSE(CORBA::is_nil(host.control)) << host.child->output();
        RTC::Control_ptr c = host.control.in();
        const std::string first = activate ? "active" : "inactive";
        EXPECT_EQ(stateOf(c, "halmir0"), first);

        c->delete_component("halmir0");
        EXPECT_EQ(stateOf(c, "halmir0"), "<none>");
        CORBA::String_var name = c->create("halmir");
        // The name is free again after the deletion, so the new component gets number 0 and not 1.
        EXPECT_STREQ(name.in(), "halmir0");
        EXPECT_EQ(stateOf(c, "halmir0"), first);

        // An active component refuses another activate, so it is stopped first; from here on both
        // settings follow the same path.
        if (activate) c->deactivate("halmir0");
        c->activate("halmir0");
        EXPECT_EQ(stateOf(c, "halmir0"), "active");
        EXPECT_NE(refusalOf([&] { c->activate("halmir0"); }).find("it is active"),
                  std::string::npos);
        c->set_rate("halmir0", 50);
        RTC::ComponentStateSeq_var list = c->list();
        EXPECT_EQ(findComponent(list.in(), "halmir0")->rate_hz, 50.0);
        c->deactivate("halmir0");
        EXPECT_EQ(stateOf(c, "halmir0"), "inactive");
    }
}

TEST(ControlHost, ConnectAndDisconnectByNameOrByTheHostsOwnUrl) {
    Host host(loopHost());
    ASSERT_FALSE(CORBA::is_nil(host.control)) << host.child->output();
    RTC::Control_ptr c = host.control.in();
    const std::string ownUrl = host.child->url() + "/kelda0.th";
    // The host recognises its own URL and connects in process: the peer is listed by its plain
    // name and not as remote, just as if the name had been given.
    c->connect("halmir0.th", ownUrl.c_str(), RTC::ConnectionPolicy());
    RTC::ConnectionStateSeq connections = connectionsOf(c, "halmir0", "th");
    ASSERT_EQ(connections.length(), 1u);
    EXPECT_STREQ(connections[0].peer.in(), "kelda0.th");
    EXPECT_FALSE(connections[0].remote);
    // The same pair again, in the other spelling: refused by the port.
    EXPECT_NE(refusalOf([&] {
                  c->connect("halmir0.th", "kelda0.th", RTC::ConnectionPolicy());
              }).find("already connected"),
              std::string::npos);

    // The connection is listed under the plain name, yet its URL must remove it too. The second
    // round does the same by name, and shows that the pair can be connected again after a removal.
    c->disconnect("halmir0.th", ownUrl.c_str());
    EXPECT_EQ(connectionsOf(c, "halmir0", "th").length(), 0u);
    c->connect("halmir0.th", "kelda0.th", RTC::ConnectionPolicy());
    c->disconnect("halmir0.th", "kelda0.th");
    EXPECT_EQ(connectionsOf(c, "halmir0", "th").length(), 0u);
}

TEST(ControlHost, SubscriptionsDeliverInOrderCountDropsAndExpire) {
    Host host({"--load", "halmir", "--create", "halmir", "--activate", "--rate", "200"});
    ASSERT_FALSE(CORBA::is_nil(host.control)) << host.child->output();
    RTC::Control_ptr c = host.control.in();

    // A ring of two is small enough to overflow between two pulls, which the drop count below
    // needs.
    const CORBA::ULong id = c->subscribe("halmir0.th", 2);
    CORBA::ULongLong dropped = 0;
    RTC::PulledSampleSeq_var first = c->pull(id, 5000, dropped);
    ASSERT_GE(first->length(), 1u);
    for (CORBA::ULong i = 0; i < first->length(); ++i) {
        EXPECT_EQ(first[i].values.length(), 7u);
        EXPECT_GE(first[i].age_s, 0.0);
        EXPECT_LT(first[i].age_s, 5.0);
        // Samples are lost only ahead of the oldest one kept, so the numbers within one pull have
        // no gaps.
        if (i > 0) {
            EXPECT_EQ(first[i].seq, first[i - 1].seq + 1);
        }
    }
    // The last number seen; the second pull is checked against it.
    const CORBA::ULongLong last = first[first->length() - 1].seq;

    // Let the simulator publish well past the ring of two, then pull: the
    // two newest come, the rest are counted, and the numbers add up.
    ASSERT_TRUE(probe::eventually([&] {
        RTC::ConnectionStateSeq conns = connectionsOf(c, "halmir0", "th");
        // The length is tested first because the index is valid only if the port has a connection;
        // the subscription is the only one here. Six more deliveries than the last number seen
        // leave at least six samples unread, of which the ring keeps two, hence at least four
        // dropped.
        return conns.length() == 1 && conns[0].delivered >= last + 6;
    }));
    RTC::PulledSampleSeq_var second = c->pull(id, 0, dropped);
    ASSERT_EQ(second->length(), 2u);
    EXPECT_GE(dropped, 4u);
    // For example, with `last` at 2 and 8 samples delivered, 3 to 8 are unread; the ring holds 7
    // and 8, `dropped` is 4, and the first number is 2 + 4 + 1 = 7.
    EXPECT_EQ(second[0].seq, last + dropped + 1);
    EXPECT_EQ(second[1].seq, second[0].seq + 1);

    c->unsubscribe(id);
    // A subscription is listed as a connection of its out-port, so an empty list shows that it was
    // really removed.
    EXPECT_EQ(connectionsOf(c, "halmir0", "th").length(), 0u);
    EXPECT_NE(refusalOf([&] {
                  RTC::PulledSampleSeq_var s = c->pull(id, 0, dropped);
              }).find("no subscription"),
              std::string::npos);

    // One nobody pulls disappears on its own after about 5 s.
    const CORBA::ULong abandoned = c->subscribe("halmir0.th", 1);
    EXPECT_EQ(connectionsOf(c, "halmir0", "th").length(), 1u);
    // Listing the connections does not count as pulling, so this polling does not keep the
    // subscription alive. The limit of 15 s leaves room for a slow machine.
    EXPECT_TRUE(
        probe::eventually([&] { return connectionsOf(c, "halmir0", "th").length() == 0; }, 15.0));
    EXPECT_NE(refusalOf([&] {
                  RTC::PulledSampleSeq_var s = c->pull(abandoned, 0, dropped);
              }).find("no subscription"),
              std::string::npos);

    // A subscription goes with its component.
    const CORBA::ULong onDeleted = c->subscribe("halmir0.th", 1);
    // Deleted straight after subscribing, well within the 5 s or so of the expiry, so the refusal
    // comes from the deletion and not from the timeout.
    c->delete_component("halmir0");
    EXPECT_NE(refusalOf([&] {
                  RTC::PulledSampleSeq_var s = c->pull(onDeleted, 0, dropped);
              }).find("no subscription"),
              std::string::npos);
}

TEST(ControlHost, ShutdownReturnsThenTheHostExitsCleanly) {
    // A subscription and a pull waiting on it do not hold the host up.
    Host host({"--load", "halmir", "--create", "halmir"});
    ASSERT_FALSE(CORBA::is_nil(host.control)) << host.child->output();
    const CORBA::ULong id = host.control->subscribe("halmir0.th", 4);
    // The component is inactive and publishes nothing, so the pull has no sample to return with.
    // An exception leaving a thread would end the whole test program, which is why the body
    // catches them all at their CORBA base; this covers ControlError too.
    std::thread waiting([&] {
        // The host may be gone before this thread reaches it, even for the
        // narrow's own call: whatever fails here fails as a CORBA exception.
        try {
            CORBA::Object_var obj =
                probe::orb()->string_to_object((host.child->url() + "/manager").c_str());
            RTC::Control_var other = RTC::Control::_narrow(obj);
            CORBA::ULongLong dropped;
            RTC::PulledSampleSeq_var s = other->pull(id, 5000, dropped);
        } catch (const CORBA::Exception&) {
        }
    });
    // The call must return normally, so the reply has to leave the host before it exits; a
    // connection cut short would throw here.
    host.control->shutdown();
    // An EXPECT, not an ASSERT: a failure must still reach the join, since destroying a joinable
    // thread terminates the program.
    EXPECT_EQ(host.child->wait(), 0) << host.child->output();
    waiting.join();
    // A loopback host gives no warning.
    EXPECT_EQ(host.child->output().find("warning"), std::string::npos) << host.child->output();
}

// The machine's own first non-loopback address, or "" if it has none.
std::string nonLoopbackAddress() {
    // Error output is discarded, so a system without this option yields no line and the function
    // returns an empty string.
    FILE* pipe = popen("hostname -I 2>/dev/null", "r");
    if (!pipe) return "";
    char buf[256] = {};
    const bool got = fgets(buf, sizeof buf, pipe) != nullptr;
    pclose(pipe);
    if (!got) return "";
    std::string first(buf);
    // The addresses are separated by spaces and end in a newline; cutting at whichever comes first
    // leaves one address, also when it is the only one.
    first = first.substr(0, first.find_first_of(" \n"));
    // Only the first address is looked at. If it is an IPv6 one, recognised by its colon, the
    // result is empty even if an IPv4 address follows, and the test is skipped.
    return first.find(':') == std::string::npos ? first : "";  // IPv4 only
}

TEST(ControlHost, AnotherAddressIsWarnedAboutAndCarriedByTheReferences) {
    const std::string address = nonLoopbackAddress();
    if (address.empty()) GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
    // Without keys only with --insecure (the refusal: tests/keys/tls_test).
    Host host({"--load", "svcprobe", "--create", "svcprobe", "--insecure"}, address + ":0");
    ASSERT_FALSE(CORBA::is_nil(host.control)) << host.child->output();
    const std::string prefix = "corbaloc::" + address + ":";
    // rfind with position 0 can match only at the start, so this is a starts-with test. The
    // trailing colon in the prefix keeps a longer address with the same beginning from matching.
    EXPECT_EQ(host.child->url().rfind(prefix, 0), 0u) << host.child->url();
    const std::string& said = host.child->output();
    // What follows the prefix in the URL is the port, so the warning must name the port really
    // taken and not the 0 that was asked for.
    const std::string warning = "briskoComp: warning: listening on " + address + ":" +
                                host.child->url().substr(prefix.size());
    EXPECT_NE(said.find(warning), std::string::npos) << said;
    EXPECT_NE(said.find("anyone who can reach it can control the components"), std::string::npos);

    RTC::ComponentStateSeq_var list = host.control->list();
    const RTC::ComponentState* probe = findComponent(list.in(), "svcprobe0");
    ASSERT_TRUE(probe);
    EXPECT_EQ(std::string(probe->services[0].url.in()).rfind(prefix, 0), 0u);
    CORBA::Object_var obj = host.control->service("svcprobe0", "echo");
    Echo_var echo = Echo::_narrow(obj);
    // Answered over the reference the host handed out, so the address inside it must be one that
    // accepts connections.
    EXPECT_EQ(echo->twice(4), 8);
}

// A host given 0.0.0.0 listens on every interface and says so, but
// advertises an address others can reach (the ORB's choice: the machine's
// first non-loopback address, else loopback), never 0.0.0.0, in its ready
// line, its URLs and its references.
TEST(ControlHost, AllInterfacesAreAdvertisedAtAReachableAddress) {
    Host host({"--load", "svcprobe", "--create", "svcprobe", "--insecure"}, "0.0.0.0:0");
    ASSERT_FALSE(CORBA::is_nil(host.control)) << host.child->output();
    const std::string url = host.child->url();
    EXPECT_EQ(url.find("0.0.0.0"), std::string::npos) << url;
    const std::string& said = host.child->output();
    // Ties the ready line to the URL the child reported and requires it to state both conditions,
    // no keys and all interfaces, before the component list.
    EXPECT_NE(said.find("ready at " + url +
                        " (insecure: plain TCP without keys; listening on all interfaces; "
                        "components: "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("warning: listening on all interfaces, port "), std::string::npos) << said;
    EXPECT_EQ(std::string(CORBA::String_var(host.control->url()).in()), url);
    CORBA::Object_var obj = host.control->service("svcprobe0", "echo");
    Echo_var echo = Echo::_narrow(obj);
    EXPECT_EQ(echo->twice(4), 8);  // the reference's address is reachable
    RTC::ComponentStateSeq_var list = host.control->list();
    const RTC::ComponentState* probe = findComponent(list.in(), "svcprobe0");
    ASSERT_TRUE(probe);
    // The slash after the URL makes the port match in full: a longer port number with the same
    // first digits would not pass.
    EXPECT_EQ(std::string(probe->services[0].url.in()).rfind(url + "/", 0), 0u);
}

}  // namespace
