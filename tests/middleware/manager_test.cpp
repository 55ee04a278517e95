// The manager in this process (one ORB, set up once for the whole program and
// shut down at the end so leak checking stays meaningful), and host programs
// in processes of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <echo.hh>
#include <set>
#include <thread>

#include "../common/host.h"
#include "../common/orb_environment.h"
#include "../common/probe.h"

// Tests the component manager from two sides: directly, through the one RTC::Manager of this
// process, and from outside, by starting host programs and judging them by their URL, output and
// exit status. The in-process tests share that manager and no test unregisters a factory, so each
// uses ids of its own. They also delete the components they create, because expected names such as
// svcprobe0 hold only while the lower numbers are free. The host tests use this process's ORB as a
// client only.
ARMCTL_ORB_ENVIRONMENT("manager_test", "--module-dir", ARMCTL_TEST_MODULE_DIR, "--module-dir",
                       ARMCTL_MODULE_DIR)

namespace {

// Keys and values alternate, and the last entry closes the list. The count given at registration,
// 2147483647, is far larger than the array, so it cannot be what ends the reading.
const char* probe_spec[] = {"implementation_id", "probe", "type_name", "probe",
                            "max_instance",      "2",     ""};

RTC::Manager& manager() { return *RTC::Manager::instance(); }

TEST(Manager, CreatesByIdWithNumberedNamesUpToMaxInstance) {
    RTC::Manager& m = manager();
    ASSERT_TRUE(m.registerFactory(RTC::Properties(probe_spec, 2147483647),
                                  RTC::Create<probe::Probe>, RTC::Delete<probe::Probe>));
    // The id is already taken by the registration above, so the same factory is refused the second
    // time.
    EXPECT_FALSE(m.registerFactory(RTC::Properties(probe_spec, 2147483647),
                                   RTC::Create<probe::Probe>, RTC::Delete<probe::Probe>));
    RTC::RTObject_impl* a = m.createComponent("probe");
    RTC::RTObject_impl* b = m.createComponent("probe");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->instanceName(), "probe0");
    EXPECT_EQ(b->instanceName(), "probe1");
    // Creating a component does not activate it.
    EXPECT_EQ(a->state(), RTC::LifeCycleState::Inactive);
    EXPECT_EQ(a->properties().getProperty("max_instance"), "2");
    // Both failing calls run under one capture, so the reason for each is looked up in the same
    // text.
    testing::internal::CaptureStderr();
    // probe0 and probe1 are both alive, which is all that max_instance 2 allows.
    EXPECT_EQ(m.createComponent("probe"), nullptr);
    EXPECT_EQ(m.createComponent("nosuch"), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("max_instance 2 reached"), std::string::npos) << said;
    EXPECT_NE(said.find("cannot create 'nosuch': no factory"), std::string::npos) << said;

    // The lowest free number is reused, so a restarted component keeps its name.
    ASSERT_TRUE(m.deleteComponent("probe0"));
    // probe1 is still alive here: a count of live instances would give probe1 again and a running
    // counter probe2, while the lowest free number gives probe0.
    RTC::RTObject_impl* again = m.createComponent("probe");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->instanceName(), "probe0");
    EXPECT_TRUE(m.deleteComponent("probe0"));
    EXPECT_TRUE(m.deleteComponent("probe1"));
    EXPECT_FALSE(m.deleteComponent("probe1"));
}

TEST(Manager, ComponentsCreatedAtOnceFromSeveralThreadsGetDistinctNames) {
    RTC::Manager& m = manager();
    // No max_instance here, since all 40 components must be alive together.
    const char* crowd_spec[] = {"implementation_id", "crowd", "type_name", "crowd", ""};
    ASSERT_TRUE(m.registerFactory(RTC::Properties(crowd_spec, 2147483647),
                                  RTC::Create<probe::Probe>, RTC::Delete<probe::Probe>));
    constexpr int THREADS = 4, EACH = 10;
    // Sized before the threads start: each thread then appends only to its own names[t], so the
    // lists need no lock.
    std::vector<std::vector<std::string>> names(THREADS);
    std::vector<std::thread> threads;
    // The lambda takes t by value, as the loop goes on changing it while the threads run.
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                RTC::RTObject_impl* rtc = m.createComponent("crowd");
                // A failed creation is noted as "(none)", which is not among the expected names
                // and so fails the comparison below.
                names[t].push_back(rtc ? rtc->instanceName() : "(none)");
            }
        });
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct;
    for (const auto& list : names) distinct.insert(list.begin(), list.end());
    std::set<std::string> expected;
    for (int n = 0; n < THREADS * EACH; ++n) expected.insert("crowd" + std::to_string(n));
    // One comparison finds both faults: a name given twice leaves fewer than 40 distinct ones, and
    // a skipped number puts a name outside crowd0 to crowd39.
    EXPECT_EQ(distinct, expected);
    for (const auto& name : expected) EXPECT_TRUE(m.deleteComponent(name)) << name;
}

TEST(Manager, LoadsARealModuleAndRefusesBrokenOnes) {
    RTC::Manager& m = manager();
    std::string error;
    ASSERT_TRUE(m.load("halmir", &error)) << error;
    RTC::RTObject_impl* sim = m.createComponent("halmir");
    ASSERT_NE(sim, nullptr);
    EXPECT_NE(sim->findInPort("vel"), nullptr);
    EXPECT_NE(sim->findOutPort("th"), nullptr);
    EXPECT_TRUE(m.deleteComponent(sim->instanceName()));

    struct Case {
        const char* module;
        const char* says;
    } cases[] = {
        {"nosuch", "cannot load module 'nosuch': not found in"},
        {"broken", "cannot load module 'broken': it has no function brokenInit"},
        {"/nonexistent/x.so", "no such file"},
    };
    for (const auto& c : cases) {
        // Cleared so that the message of the previous case cannot satisfy this one.
        error.clear();
        EXPECT_FALSE(m.load(c.module, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(Manager, ServiceIsReachableByItsUrlAfterCreation) {
    RTC::Manager& m = manager();
    std::string error;
    ASSERT_TRUE(m.load("svcprobe", &error)) << error;
    RTC::RTObject_impl* rtc = m.createComponent("svcprobe");
    ASSERT_NE(rtc, nullptr);
    const std::string url = m.serviceUrl(rtc->instanceName(), "echo");
    // The object key is the instance name, a dot and the name the provider was registered under,
    // here svcprobe0 and echo.
    EXPECT_EQ(url, m.endpointUrl() + "/svcprobe0.echo");
    // Resolved from the URL text alone, as a client in another process would do it.
    CORBA::Object_var obj = m.getORB()->string_to_object(url.c_str());
    Echo_var echo = Echo::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(echo));
    EXPECT_EQ(echo->twice(21), 42);
    EXPECT_TRUE(m.deleteComponent(rtc->instanceName()));
}

TEST(Host, RunsAModuleInItsOwnProcessAndExitsCleanlyOnSignals) {
    // Each signal ends its host, so every round starts a new one.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        // Port 0 lets the system pick a free port; the test learns the real address from
        // host.url().
        probe::ChildHost host(ARMCTL_BIN_DIR "/comphost",
                              {"--endpoint", "127.0.0.1:0", "--module-dir", ARMCTL_TEST_MODULE_DIR,
                               "--load", "svcprobe", "--create", "svcprobe", "--activate"});
        ASSERT_FALSE(host.url().empty()) << host.output();
        EXPECT_NE(host.output().find("(components: svcprobe0)"), std::string::npos)
            << host.output();
        // Call its service from this process.
        CORBA::Object_var obj =
            manager().getORB()->string_to_object((host.url() + "/svcprobe0.echo").c_str());
        Echo_var echo = Echo::_narrow(obj);
        ASSERT_FALSE(CORBA::is_nil(echo));
        EXPECT_EQ(echo->twice(-4), -8);
        // By default these signals kill a process without an exit status of its own, so 0 stands
        // for an orderly end.
        EXPECT_EQ(host.stop(sig), 0);
    }
}

TEST(Host, EndpointStaysOnLoopbackWhateverTheOrbOptionsSay) {
    probe::ChildHost host(ARMCTL_BIN_DIR "/comphost",
                          {"--endpoint", "127.0.0.1:0", "-ORBendPoint", "giop:tcp:0.0.0.0:0"});
    ASSERT_FALSE(host.url().empty()) << host.output();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(host.url().rfind("corbaloc::127.0.0.1:", 0), 0u);
    EXPECT_EQ(host.stop(), 0);
}

// The lines of a host's output, without their newlines.
std::vector<std::string> linesOf(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty lines are kept: "a\n\nb" gives three entries, so a stray blank line upsets the line
    // counts checked below.
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(output.substr(start, end - start));
    // Text after the last newline counts as a line; output ending in a newline adds nothing here.
    if (start < output.size()) lines.push_back(output.substr(start));
    return lines;
}

// Each message must name the bad word or the accepted range. Some values are only just wrong:
// 1e-10 is positive but below 1e-09, 0.05 is below 0.1, and "2s" starts with a valid number.
TEST(Host, BadCommandLinesFailWithOneLine) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--endpoint", "nocolon"}, "nocolon"},
        {{"--rate", "-5"}, "from 1e-09 to 1e+06 Hz"},
        {{"--rate", "1e-10"}, "from 1e-09 to 1e+06 Hz"},
        {{"--request-deadline", "0.05"}, "from 0.1 to 3600"},
        {{"--request-deadline", "2s"}, "from 0.1 to 3600"},
        {{"--request-deadline"}, "from 0.1 to 3600"},
        {{"--max-peer-connections", "-1"}, "a count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // Both streams are captured, so the single line expected is all that the program printed.
        probe::ChildHost host(ARMCTL_BIN_DIR "/comphost", c.args,
                              probe::ChildHost::Start::AwaitReady,
                              probe::ChildHost::Capture::StdoutAndStderr);
        EXPECT_TRUE(host.url().empty());
        // A bad command line exits with 2, unlike the 1 of a failed start in the test below.
        EXPECT_EQ(host.wait(), 2);
        const auto lines = linesOf(host.output());
        // Fatal on a mismatch, because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << host.output();
        EXPECT_EQ(lines[0].rfind("comphost: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    }
}

// A module or component named on the command line that cannot be had is
// reported in one line. A program that is a component in its own right then
// gets ready all the same, listing the components that exist, and runs on
// (a script waits for that line); comphost, which is only what its command
// line asks for, exits 1 without a ready line.
TEST(Host, AFailedStartIsOneLineThenTheReadyLineOrExit1) {
    struct Case {
        const char* program;
        const char* components;  // null: the host gives up
    } cases[] = {
        {"briskoComp", "(components: brisko0)"},
        {"sorvatComp", "(components: sorvat0)"},
        {"comphost", nullptr},
    };
    for (const auto& c : cases) {
        for (const char* option : {"--load", "--create"}) {
            SCOPED_TRACE(std::string(c.program) + " " + option + " nosuch");
            probe::ChildHost host(std::string(ARMCTL_BIN_DIR "/") + c.program,
                                  {"--endpoint", "127.0.0.1:0", option, "nosuch"},
                                  probe::ChildHost::Start::AwaitReady,
                                  probe::ChildHost::Capture::StdoutAndStderr);
            const std::string prefix = std::string(c.program) + ": ";
            if (c.components) {
                // Fatal for this case, as the later checks and the stop need a running host.
                ASSERT_FALSE(host.url().empty()) << host.output();
            } else {
                EXPECT_TRUE(host.url().empty()) << host.output();
                // Waiting for the exit also means that the output read below is complete.
                EXPECT_EQ(host.wait(), 1);
            }
            const auto lines = linesOf(host.output());
            // Two lines are the complaint and the ready line; comphost prints the complaint alone.
            ASSERT_EQ(lines.size(), c.components ? 2u : 1u) << host.output();
            EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find("'nosuch'"), std::string::npos) << lines[0];
            // comphost has already exited, so there is no ready line to check and nothing to stop.
            if (!c.components) continue;
            EXPECT_EQ(lines[1].rfind(prefix + "ready at ", 0), 0u) << lines[1];
            EXPECT_NE(lines[1].find(c.components), std::string::npos) << lines[1];
            // A status of 0 on SIGTERM shows that the program was still running after the failed
            // option.
            EXPECT_EQ(host.stop(SIGTERM), 0);
        }
    }
}

}  // namespace
