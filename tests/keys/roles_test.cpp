// Roles on a host with keys: every call from another process is checked
// against the role of the caller's certificate before it reaches a servant.
// A refused call changes nothing, is counted by role in `list`, and the tool
// says which role it needs.
#include <rtc/ExceptionWords.h>
#include <rtc/Roles.h>
#include <rtc/Tls.h>

#include <owned_orb.h>
#include <Remote.hh>
#include <cstdio>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../common/eventually.h"
#include "../common/host.h"
#include "../common/tool_run.h"
#include "system_keys.h"

namespace {

using keys_test::SystemKeys;

const std::string BIN = ARMCTL_BIN_DIR;

std::string hostPort(const std::string& url) {
    return url.substr(std::string("corbaloc::").size());
}

// compctl as `name` of the system, against the host at `at`.
probe::ToolOutcome compctlAs(const SystemKeys& keys, const std::string& name, const std::string& at,
                             std::vector<std::string> command) {
    std::vector<std::string> args = {"--keys", keys.dir(), "--as",      name,
                                     "--host", at,         "--timeout", "3000"};
    args.insert(args.end(), command.begin(), command.end());
    return probe::runTool(BIN + "/compctl", args);
}

// A host with keys h1 running halmir0 and kelda0, both active.
probe::ChildHost armHost(const SystemKeys& keys, const char* as = "h1") {
    return probe::ChildHost(
        BIN + "/comphost",
        {"--endpoint", "127.0.0.1:0", "--keys", keys.dir(), "--as", as, "--load", "halmir",
         "--create", "halmir", "--load", "kelda", "--create", "kelda", "--activate"});
}

// The count `list` shows for an in-port, e.g. "accepted 3".
std::string inPortCounts(const std::string& listed, const std::string& port) {
    std::smatch found;
    const std::regex line("in  " + port + "  \\S+  (accepted \\d+, refused \\d+)");
    return std::regex_search(listed, found, line) ? found[1].str() : "<no " + port + ">";
}

const std::string TOOL = "-1 0 0 0 1 0 0 0 -1 10 20 30";
const std::vector<std::string> ZERO_VELOCITY = {"0", "0", "0", "0", "0", "0", "0"};

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

std::vector<std::string> writeVelocity() {
    std::vector<std::string> command = {"write", "halmir0.vel"};
    command.insert(command.end(), ZERO_VELOCITY.begin(), ZERO_VELOCITY.end());
    return command;
}

std::vector<std::string> setTool() {
    std::vector<std::string> command = {"set-tool", "kelda0"};
    for (const auto& word : words(TOOL)) command.push_back(word);
    return command;
}

TEST(Roles, EachRoleMayDoWhatItsCertificateAllowsAndNothingElse) {
    const SystemKeys keys;
    probe::ChildHost host = armHost(keys);
    ASSERT_FALSE(host.url().empty()) << host.output();
    const std::string at = hostPort(host.url());
    const std::string toolBefore = compctlAs(keys, "op", at, {"get", "kelda0"}).out;
    ASSERT_NE(toolBefore.find("set-tool"), std::string::npos) << toolBefore;

    // The observer: every change refused with the role it needs.
    const struct {
        const char* what;
        std::vector<std::string> command;
        const char* needs;
    } refused[] = {
        {"shutdown", {"shutdown"}, "it needs the operator role"},
        {"create", {"create", "halmir"}, "it needs the operator role"},
        {"a service setting", setTool(), "it needs the operator role"},
        {"a write into an in-port", writeVelocity(), "it needs the host or operator role"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const probe::ToolOutcome run = compctlAs(keys, "eye", at, c.command);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("eye (observer) may not"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.needs), std::string::npos) << run.err;
    }
    // Nothing changed: the host runs its two components, the velocity was
    // not taken, the tool is the one it was.
    const probe::ToolOutcome listed = compctlAs(keys, "op", at, {"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find(": 2 components"), std::string::npos) << listed.out;
    EXPECT_EQ(inPortCounts(listed.out, "vel"), "accepted 0, refused 0") << listed.out;
    EXPECT_EQ(compctlAs(keys, "op", at, {"get", "kelda0"}).out, toolBefore);
    EXPECT_NE(listed.out.find("refused by role: observer 4 calls"), std::string::npos)
        << listed.out;

    // The observer reads: list, a service's settings, an out-port's samples.
    const std::vector<std::vector<std::string>> reads = {
        {"list"}, {"get", "kelda0"}, {"echo", "halmir0.th", "--count", "1"}};
    for (const auto& command : reads) {
        SCOPED_TRACE(command.front());
        const probe::ToolOutcome run = compctlAs(keys, "eye", at, command);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }

    // A host may write into an in-port, and nothing else.
    const probe::ToolOutcome hostWrites = compctlAs(keys, "h2", at, writeVelocity());
    EXPECT_EQ(hostWrites.status, 0) << hostWrites.err;
    const probe::ToolOutcome hostStops = compctlAs(keys, "h2", at, {"shutdown"});
    EXPECT_EQ(hostStops.status, 1);
    EXPECT_NE(hostStops.err.find("h2 (host) may not"), std::string::npos) << hostStops.err;
    EXPECT_NE(hostStops.err.find("it needs the operator role"), std::string::npos) << hostStops.err;
    const probe::ToolOutcome hostLists = compctlAs(keys, "h2", at, {"list"});
    EXPECT_EQ(hostLists.status, 1);
    EXPECT_NE(hostLists.err.find("it needs the observer or operator role"), std::string::npos)
        << hostLists.err;

    // The operator: settings, writes, creations, and the shutdown.
    for (const auto& command :
         {setTool(), writeVelocity(), std::vector<std::string>{"create", "halmir"}}) {
        SCOPED_TRACE(command.front());
        const probe::ToolOutcome run = compctlAs(keys, "op", at, command);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
    const probe::ToolOutcome after = compctlAs(keys, "op", at, {"list"});
    EXPECT_NE(after.out.find(": 3 components"), std::string::npos) << after.out;
    EXPECT_EQ(inPortCounts(after.out, "vel"), "accepted 2, refused 0") << after.out;
    EXPECT_NE(after.out.find("refused by role: observer 4 calls, host 2 calls"), std::string::npos)
        << after.out;
    EXPECT_NE(compctlAs(keys, "op", at, {"get", "kelda0"}).out, toolBefore);
    EXPECT_EQ(compctlAs(keys, "op", at, {"shutdown"}).status, 0);
    EXPECT_EQ(host.wait(), 0);
}

// As the observer, in a process of its own (keys are per process): puts of
// a large sample into halmir0.vel, each refused, interleaved with lists over
// the same connection, which must each be answered whole. 0 when they were.
int refusedPutsThenLists(const SystemKeys& keys, const std::string& at) {
    RTC::useTlsKeys({keys.dir(), "eye"});
    const compctl::OwnedOrb orb;
    auto object = [&](const std::string& key) {
        CORBA::Object_var ref =
            orb.get()->string_to_object(RTC::transportUrl("corbaloc::" + at + "/" + key).c_str());
        omniORB::setClientCallTimeout(ref, 3000);
        return ref._retn();
    };
    CORBA::Object_var portObject = object("halmir0.vel");
    CORBA::Object_var controlObject = object("manager");
    RTC::DataInPort_var port = RTC::DataInPort::_unchecked_narrow(portObject);
    RTC::Control_var control = RTC::Control::_unchecked_narrow(controlObject);
    RTC::TimedDoubleSeq sample;
    sample.tm.sec = sample.tm.nsec = 0;
    sample.data.length(4000);
    for (CORBA::ULong i = 0; i < sample.data.length(); ++i) sample.data[i] = 0.0;
    for (int round = 0; round < 20; ++round) {
        try {
            port->put_doubles(sample, 0, 0);
            std::printf("round %d: the put was taken\n", round);
            return 1;
        } catch (const CORBA::NO_PERMISSION& e) {
            if (e.minor() != RTC::permissionMinor(RTC::Needed::Writer, RTC::Role::Observer)) {
                std::printf("round %d: minor %x\n", round, static_cast<unsigned>(e.minor()));
                return 1;
            }
        }
        RTC::ComponentStateSeq_var listed = control->list();
        if (listed->length() != 1) return 1;
    }
    return 0;
}

TEST(Roles, ARefusedCallLeavesItsConnectionServingTheNextOnes) {
    const SystemKeys keys;
    probe::ChildHost host(BIN + "/comphost",
                          {"--endpoint", "127.0.0.1:0", "--keys", keys.dir(), "--as", "h1",
                           "--load", "halmir", "--create", "halmir", "--activate"});
    ASSERT_FALSE(host.url().empty()) << host.output();
    const std::string at = hostPort(host.url());
    probe::Spawned observer([&] { return refusedPutsThenLists(keys, at); },
                            probe::Spawned::Read::Stdout);
    EXPECT_EQ(observer.wait(30.0), 0) << observer.out();
    // Nothing of the refused samples reached the port.
    const probe::ToolOutcome listed = compctlAs(keys, "op", at, {"list"});
    EXPECT_EQ(inPortCounts(listed.out, "vel"), "accepted 0, refused 0") << listed.out;
    EXPECT_NE(listed.out.find("refused by role: observer 20 calls"), std::string::npos)
        << listed.out;
}

// A data connection between two hosts with keys: the sender, with its host
// certificate, asks the peer who it is and delivers into its in-port.
TEST(Roles, AHostDeliversIntoAnotherHostsInPort) {
    const SystemKeys keys;
    probe::ChildHost sender = armHost(keys, "h1");
    probe::ChildHost receiver = armHost(keys, "h2");
    ASSERT_FALSE(sender.url().empty()) << sender.output();
    ASSERT_FALSE(receiver.url().empty()) << receiver.output();
    const std::string from = hostPort(sender.url());
    const std::string to = hostPort(receiver.url());
    const probe::ToolOutcome connected =
        compctlAs(keys, "op", from, {"connect", "halmir0.th", to + "/kelda0.th"});
    ASSERT_EQ(connected.status, 0) << connected.err;
    // The receiver's own halmir0 feeds nothing into its kelda0.
    EXPECT_TRUE(probe::eventually([&] {
        const std::string listed = compctlAs(keys, "op", to, {"list"}).out;
        return inPortCounts(listed, "th").find("accepted 0,") == std::string::npos &&
               inPortCounts(listed, "th").find("accepted") == 0;
    }));
    const probe::ToolOutcome listed = compctlAs(keys, "op", from, {"list"});
    EXPECT_EQ(listed.out.find("last error"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("refused by role"), std::string::npos) << listed.out;
    EXPECT_EQ(compctlAs(keys, "op", to, {"list"}).out.find("refused by role"), std::string::npos);
}

// A host whose certificate is not a host's (here an observer's) sends
// nothing its peer takes: each refusal says why on the connection, and the
// connection backs off instead of calling at the sample rate (100 Hz).
TEST(Roles, AConnectionRefusedForItsRoleBacksOff) {
    const SystemKeys keys;
    probe::ChildHost sender = armHost(keys, "eye");
    probe::ChildHost receiver = armHost(keys, "h2");
    ASSERT_FALSE(sender.url().empty()) << sender.output();
    ASSERT_FALSE(receiver.url().empty()) << receiver.output();
    const std::string from = hostPort(sender.url());
    const std::string to = hostPort(receiver.url());
    ASSERT_EQ(compctlAs(keys, "op", from, {"connect", "halmir0.th", to + "/kelda0.th"}).status, 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string sent = compctlAs(keys, "op", from, {"list"}).out;
    EXPECT_NE(sent.find("the observer role may not; it needs the host or operator role"),
              std::string::npos)
        << sent;
    const std::string received = compctlAs(keys, "op", to, {"list"}).out;
    EXPECT_EQ(inPortCounts(received, "th"), "accepted 0, refused 0") << received;
    std::smatch refusals;
    ASSERT_TRUE(
        std::regex_search(received, refusals, std::regex("refused by role: observer (\\d+) call")))
        << received;
    // 10 ms doubling up to 1 s: about 8 calls in 2 s, where 100 Hz makes 200.
    EXPECT_LE(std::stoi(refusals[1].str()), 20) << received;
}

// A client that takes every subscription a port gives one client leaves the
// port's other slots to the next client.
TEST(Roles, OneClientCannotTakeEverySubscriptionOfAPort) {
    const SystemKeys keys;
    probe::ChildHost host = armHost(keys);
    ASSERT_FALSE(host.url().empty()) << host.output();
    const std::string at = hostPort(host.url());
    // Five echoes of the observer at once: four hold a subscription each (no
    // sample comes, halmir0 is inactive, so each waits 4 s) and one is refused.
    ASSERT_EQ(compctlAs(keys, "op", at, {"deactivate", "halmir0"}).status, 0);
    const std::string refusal = "one client keeps at most 4 subscriptions of a port";
    std::vector<std::unique_ptr<probe::Spawned>> observers;
    for (int i = 0; i < 5; ++i) {
        const std::vector<std::string> args = {
            "--keys", keys.dir(), "--as", "eye", "--host", at, "echo", "halmir0.th", "--wait", "4"};
        observers.push_back(
            std::make_unique<probe::Spawned>(BIN + "/compctl", args, probe::Spawned::Read::Apart));
    }
    auto refused = [&] {
        int count = 0;
        for (auto& o : observers) count += o->err().find(refusal) != std::string::npos;
        return count;
    };
    ASSERT_TRUE(probe::eventually(
        [&] {
            for (auto& o : observers) o->read(10);
            return refused() > 0;
        },
        3.0, std::chrono::milliseconds(10)));
    // While the four hold theirs, the operator subscribes: its echo waits for
    // a sample (none) and says so, instead of being refused.
    const probe::ToolOutcome other =
        compctlAs(keys, "op", at, {"echo", "halmir0.th", "--wait", "1"});
    EXPECT_EQ(other.err.find(refusal), std::string::npos) << other.err;
    EXPECT_NE(other.err.find("no sample came in 1 s"), std::string::npos) << other.err;
    for (auto& o : observers) o->wait(10.0);
    EXPECT_EQ(refused(), 1);
    for (auto& o : observers) {
        if (o->err().find(refusal) == std::string::npos) {
            EXPECT_NE(o->err().find("no sample came in 4 s"), std::string::npos) << o->err();
        }
    }
}

// What each role may call, by operation name.
TEST(Roles, WhatEachRoleMayCall) {
    using RTC::Role;
    const struct {
        const char* operation;
        bool observer, op, host, unknown;
    } cases[] = {
        {"list", true, true, false, false},
        {"factories", true, true, false, false},
        {"modules", true, true, false, false},
        {"_get_url", true, true, true, false},
        {"_get_host_name", true, true, false, false},
        {"_get_start_id", true, true, false, false},
        {"subscribe", true, true, false, false},
        {"pull", true, true, false, false},
        {"unsubscribe", true, true, false, false},
        {"refusals", true, true, false, false},
        {"get_tool", true, true, false, false},
        {"get_param", true, true, false, false},
        {"interface_id", true, true, true, false},
        {"_is_a", true, true, true, false},
        {"_non_existent", true, true, true, false},
        {"_get_data_type", true, true, true, false},
        {"put_doubles", false, true, true, false},
        {"put_long", false, true, true, false},
        {"deliver_doubles", false, true, true, false},
        {"deliver_long", false, true, true, false},
        {"shutdown", false, true, false, false},
        {"create", false, true, false, false},
        {"load", false, true, false, false},
        {"delete_component", false, true, false, false},
        {"connect", false, true, false, false},
        {"disconnect", false, true, false, false},
        {"activate", false, true, false, false},
        {"deactivate", false, true, false, false},
        {"reset", false, true, false, false},
        {"set_rate", false, true, false, false},
        {"service", true, true, false, false},
        {"set_tool", false, true, false, false},
        {"set_rest", false, true, false, false},
        {"getaway", false, true, false, false},  // not a get_ read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const RTC::Needed needed = RTC::neededFor(c.operation);
        EXPECT_EQ(RTC::allows(Role::Observer, needed, c.operation), c.observer);
        EXPECT_EQ(RTC::allows(Role::Operator, needed, c.operation), c.op);
        EXPECT_EQ(RTC::allows(Role::Host, needed, c.operation), c.host);
        EXPECT_EQ(RTC::allows(Role::Unknown, needed, c.operation), c.unknown);
    }
    // The minor code carries both roles and nothing else decodes as ours.
    for (int n = 0; n < 4; ++n)
        for (int r = 0; r < RTC::ROLE_COUNT; ++r) {
            RTC::Needed needed;
            RTC::Role caller;
            ASSERT_TRUE(RTC::decodePermissionMinor(
                RTC::permissionMinor(static_cast<RTC::Needed>(n), static_cast<Role>(r)), &needed,
                &caller));
            EXPECT_EQ(static_cast<int>(needed), n);
            EXPECT_EQ(static_cast<int>(caller), r);
        }
    RTC::Needed needed;
    RTC::Role caller;
    EXPECT_FALSE(RTC::decodePermissionMinor(0, &needed, &caller));
    EXPECT_FALSE(RTC::decodePermissionMinor(RTC::MINOR_PERMISSION_BASE + 4, &needed, &caller));
    EXPECT_FALSE(RTC::decodePermissionMinor(RTC::MINOR_PERMISSION_BASE + 64, &needed, &caller));
    // A connection's last error says it in words.
    const CORBA::NO_PERMISSION refusal(RTC::permissionMinor(RTC::Needed::Writer, Role::Observer),
                                       CORBA::COMPLETED_NO);
    EXPECT_NE(RTC::describeException(refusal).find(
                  "(the observer role may not; it needs the host or operator role)"),
              std::string::npos)
        << RTC::describeException(refusal);
    EXPECT_EQ(RTC::roleFromName("operator"), Role::Operator);
    EXPECT_EQ(RTC::roleFromName("Operator"), Role::Unknown);
}

}  // namespace
