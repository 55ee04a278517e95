// `compctl up` keeping the loop running over three host processes it
// started: each kind of host killed (and one stopped, so it hangs) comes
// back by itself with its part of the wiring, and the loop runs again; the
// supervisor killed leaves the hosts running, and a new one adopts them
// without restarting any. The hosts live in sessions of their own, so the
// fixture kills them through their pid files.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "../common/eventually.h"
#include "../common/spawn.h"
#include "compctl.h"
#include "host_launcher.h"
#include "operations.h"
#include "owned_orb.h"
#include "thread_call_timeout.h"

namespace {

const std::string BIN = ARMCTL_BIN_DIR;
const std::string SIM = "127.0.0.1:2940", CTRL = "127.0.0.1:2941", DLS = "127.0.0.1:2942";
const char* const NAMES[] = {"sim", "ctrl", "dls"};
const std::string* const ADDRESSES[] = {&SIM, &CTRL, &DLS};

bool loopRuns(CORBA::ORB_ptr orb);
long acceptedByTheSolver(CORBA::ORB_ptr orb);

class SupervisedLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/compctl-up-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_logDir = dir;
    }
    void TearDown() override {
        m_up.reset();
        for (const char* name : NAMES) {
            const pid_t pid = compctl::readPidFile(m_logDir + "/" + name + ".pid");
            if (pid > 0 && (compctl::runsProgram(pid, BIN + "/comphost") ||
                            compctl::runsProgram(pid, BIN + "/briskoComp")))
                kill(pid, SIGKILL);
        }
        ASSERT_EQ(std::system(("rm -rf " + m_logDir).c_str()), 0);
    }

    // `compctl up` on the loop's file, its hosts on the test's ports.
    void startUp() {
        startUp({ARMCTL_LOOP_WIRING, "--host-alias", "sim=" + SIM, "--host-alias", "ctrl=" + CTRL,
                 "--host-alias", "dls=" + DLS});
    }
    void startUp(std::vector<std::string> args) {
        args.insert(args.begin(), "up");
        args.insert(args.end(), {"--log-dir", m_logDir});
        m_up =
            std::make_unique<probe::Spawned>(BIN + "/compctl", args, probe::Spawned::Read::Merged);
    }
    // A wiring file of `text` in the test's folder.
    std::string wiringFile(const std::string& text) const {
        const std::string path = m_logDir + "/test.wiring";
        std::ofstream(path) << text;
        return path;
    }
    // Reads the supervisor's output until `text` appears `times` times.
    bool upSays(const std::string& text, int times = 1, double seconds = 20) {
        return probe::eventually(
            [&] {
                m_up->read(50);
                int seen = 0;
                for (auto at = m_up->out().find(text); at != std::string::npos;
                     at = m_up->out().find(text, at + 1))
                    ++seen;
                return seen >= times;
            },
            seconds);
    }
    // Sends `signal` to the process of `host` and expects the supervisor's
    // line `said`, a new process, and the loop running again.
    void failAndExpectBack(int host, int signal, const std::string& said) {
        const pid_t before = pidOf(host);
        ASSERT_GT(before, 0);
        ASSERT_EQ(kill(before, signal), 0);
        EXPECT_TRUE(upSays(said)) << NAMES[host] << "\n" << m_up->out();
        EXPECT_NE(pidOf(host), before) << NAMES[host];
        EXPECT_TRUE(probe::eventually([&] { return loopRuns(m_orb.get()); }, 20))
            << NAMES[host] << "\n"
            << m_up->out();
        const long accepted = acceptedByTheSolver(m_orb.get());
        EXPECT_TRUE(probe::eventually([&] { return acceptedByTheSolver(m_orb.get()) > accepted; },
                                      5, std::chrono::milliseconds(50)))
            << NAMES[host];
    }
    // Starts the supervisor, then frame control and the solver as an operator
    // would, and waits until the supervisor has seen them active.
    void startTheLoop() {
        startUp();
        ASSERT_TRUE(upSays("applied; watching 3 hosts")) << m_up->out();
        compctl::Session s(m_orb.get(), 2000);
        compctl::Command activate;
        activate.verb = compctl::Verb::Activate;
        activate.targets = {{DLS, "solver0", ""}, {CTRL, "brisko0", ""}};
        std::ostringstream quiet;
        compctl::runOperation(s, activate, quiet);
        ASSERT_TRUE(probe::eventually([&] { return loopRuns(m_orb.get()); }, 10)) << m_up->out();
        // The supervisor looks at what is active once a second: it keeps active
        // what it has seen active (here activated by the operator, not the file).
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }

    pid_t pidOf(int host) const {
        return compctl::readPidFile(m_logDir + "/" + NAMES[host] + ".pid");
    }

    // Calls on this thread are bounded even on first contact with a host.
    compctl::OwnedOrb m_orb{2000};
    const compctl::ThreadCallTimeout m_bound{2000};
    std::string m_logDir;
    std::unique_ptr<probe::Spawned> m_up;
};

std::string stateOf(compctl::Session& s, const std::string& host, const std::string& instance) {
    const auto snapshot = compctl::takeSnapshot(s, host);
    const auto found = snapshot.components.find(instance);
    return found == snapshot.components.end() ? "missing" : found->second.state;
}

std::string startId(compctl::Session& s, const std::string& host) {
    RTC::Control_ptr control = s.control(host);
    CORBA::String_var id = s.call("id", [&] { return control->start_id(); });
    return id.in();
}

// The loop runs: the simulator's angles reach the solver (a fresh sample
// there), frame control and the solver are active.
bool loopRuns(CORBA::ORB_ptr orb) {
    try {
        compctl::Session s(orb, 1000);
        return stateOf(s, CTRL, "brisko0") == "active" && stateOf(s, DLS, "solver0") == "active" &&
               compctl::pullOne(s, {SIM, "halmir0", "th"}).size() == 7 &&
               compctl::takeSnapshot(s, SIM).components["halmir0"].peers["th"].size() == 2;
    } catch (const compctl::Failure&) {
        return false;
    }
}

// The solver takes samples on its "th": it grows between two looks.
long acceptedByTheSolver(CORBA::ORB_ptr orb) {
    try {
        compctl::Session s(orb, 1000);
        RTC::Control_ptr control = s.control(DLS);
        RTC::ComponentStateSeq_var list = s.call("list", [&] { return control->list(); });
        for (CORBA::ULong i = 0; i < list->length(); ++i)
            for (CORBA::ULong p = 0; p < list[i].ports.length(); ++p)
                if (std::string(list[i].ports[p].name.in()) == "th")
                    return static_cast<long>(list[i].ports[p].accepted);
    } catch (const compctl::Failure&) {
    }
    return -1;
}

TEST_F(SupervisedLoop, EachHostComesBackAndANewSupervisorAdoptsThemAll) {
    startTheLoop();

    const struct {
        int host;
        int signal;
        const char* said;  // the supervisor's line for it
    } failures[] = {
        {0, SIGKILL, "sim: exited (signal 9); restarted; restored 2 components"},
        {1, SIGKILL, "ctrl: exited (signal 9); restarted; restored 0 components, 1 connection"},
        {2, SIGKILL, "dls: exited (signal 9); restarted; restored 1 component"},
    };
    for (const auto& f : failures) failAndExpectBack(f.host, f.signal, f.said);

    // The supervisor dies; the hosts keep running; a new one adopts them.
    std::vector<std::string> ids;
    {
        compctl::Session s(m_orb.get(), 2000);
        for (const auto* address : ADDRESSES) ids.push_back(startId(s, *address));
    }
    m_up->signal(SIGKILL);
    m_up->wait(5);
    startUp();
    ASSERT_TRUE(upSays("applied; watching 3 hosts")) << m_up->out();
    EXPECT_TRUE(upSays(": adopted (pid ", 3, 1)) << m_up->out();
    EXPECT_EQ(m_up->out().find("started (pid"), std::string::npos) << m_up->out();
    compctl::Session s(m_orb.get(), 2000);
    for (int h = 0; h < 3; ++h) EXPECT_EQ(startId(s, *ADDRESSES[h]), ids[h]) << NAMES[h];
    EXPECT_TRUE(probe::eventually([&] { return loopRuns(m_orb.get()); }, 10));
}

TEST_F(SupervisedLoop, AHungHostIsKilledStartedAgainAndRestored) {
    startTheLoop();
    failAndExpectBack(2, SIGSTOP, "dls: hung (no answer for");
    EXPECT_TRUE(upSays("s; killed); restarted; restored 1 component")) << m_up->out();
}

// The solver's host hangs the moment its restore made solver0 active again,
// before the supervisor's next look at it: what the restore activated is
// still kept active after the second restore.
TEST_F(SupervisedLoop, AHostHungRightAfterItsRestoreGetsItsComponentsActiveAgain) {
    startTheLoop();
    const pid_t first = pidOf(2);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(probe::eventually(
        [&] {
            try {
                compctl::Session s(m_orb.get(), 500);
                return pidOf(2) != first && stateOf(s, DLS, "solver0") == "active";
            } catch (const compctl::Failure&) {
                return false;
            }
        },
        20, std::chrono::milliseconds(2)))
        << m_up->out();
    ASSERT_EQ(kill(pidOf(2), SIGSTOP), 0);
    EXPECT_TRUE(upSays("dls: hung (no answer for")) << m_up->out();
    EXPECT_TRUE(upSays("s; killed); restarted; restored 1 component")) << m_up->out();
    EXPECT_TRUE(probe::eventually([&] { return loopRuns(m_orb.get()); }, 20)) << m_up->out();
}

// A host that exits as soon as it starts is started again with a growing
// wait, each failure named, instead of at every look.
TEST_F(SupervisedLoop, AHostThatKeepsExitingIsStartedAgainWithAGrowingBackOff) {
    startUp({wiringFile("host sim " + SIM + " run comphost --load no_such_module\n")});
    // Each line carries the host's own last words from its log.
    const std::string exited =
        "sim: exited (status 1): comphost: cannot load module 'no_such_module'";
    EXPECT_TRUE(upSays(exited)) << m_up->out();
    EXPECT_TRUE(upSays("(failure 2 in a row); back-off 0.20 s")) << m_up->out();
    EXPECT_TRUE(upSays("(failure 3 in a row); back-off 0.40 s")) << m_up->out();
}

int runTool(CORBA::ORB_ptr orb, const std::vector<std::string>& args, std::string* out) {
    std::ostringstream o, e;
    const int status = compctl::runCompctl(orb, args, o, e);
    *out = o.str() + e.str();
    return status;
}

// `compctl status` or `down` on the loop's file, its hosts named as for `up`.
int runOnTheLoop(CORBA::ORB_ptr orb, const std::string& verb, std::string* out) {
    return runTool(orb,
                   {verb, ARMCTL_LOOP_WIRING, "--host-alias", "sim=" + SIM, "--host-alias",
                    "ctrl=" + CTRL, "--host-alias", "dls=" + DLS},
                   out);
}

TEST_F(SupervisedLoop, StatusNamesEachDifferenceAndDownShutsTheHostsDownInReverseOrder) {
    startTheLoop();
    std::string out;
    EXPECT_EQ(runOnTheLoop(m_orb.get(), "status", &out), 0) << out;
    EXPECT_NE(out.find("no difference from"), std::string::npos) << out;
    EXPECT_EQ(out.find("DIFF"), std::string::npos) << out;

    // Without the supervisor, which would put back what is removed by hand.
    m_up->signal(SIGTERM);
    ASSERT_TRUE(upSays("compctl up: stopped; the hosts keep running")) << m_up->out();
    std::string said;
    ASSERT_EQ(runTool(m_orb.get(), {"disconnect", SIM + "/kelda0.frame", CTRL + "/brisko0.cur_frm"},
                      &said),
              0)
        << said;
    EXPECT_EQ(runOnTheLoop(m_orb.get(), "status", &out), 1) << out;
    EXPECT_NE(out.find("DIFF connection " + SIM + "/kelda0.frame -> " + CTRL +
                       "/brisko0.cur_frm: not connected"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n1 difference from"), std::string::npos) << out;
    ASSERT_EQ(runTool(m_orb.get(), {"deactivate", SIM + "/kelda0"}, &said), 0) << said;
    EXPECT_EQ(runOnTheLoop(m_orb.get(), "status", &out), 1) << out;
    EXPECT_NE(out.find("DIFF activation " + SIM + "/kelda0 active: inactive"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\n2 differences from"), std::string::npos) << out;

    std::vector<pid_t> pids;
    for (int h = 0; h < 3; ++h) pids.push_back(pidOf(h));
    EXPECT_EQ(runOnTheLoop(m_orb.get(), "down", &out), 0) << out;
    const auto dls = out.find("dls (" + DLS + "): shut down");
    const auto ctrl = out.find("ctrl (" + CTRL + "): shut down");
    const auto sim = out.find("sim (" + SIM + "): shut down");
    ASSERT_NE(sim, std::string::npos) << out;
    EXPECT_LT(dls, ctrl) << out;
    EXPECT_LT(ctrl, sim) << out;
    for (int h = 0; h < 3; ++h)
        EXPECT_TRUE(probe::eventually([&] {
            return !compctl::runsProgram(pids[h], BIN + "/comphost") &&
                   !compctl::runsProgram(pids[h], BIN + "/briskoComp");
        })) << NAMES[h];
    EXPECT_EQ(runOnTheLoop(m_orb.get(), "status", &out), 1) << out;
    EXPECT_NE(out.find("DIFF host sim " + SIM + ": does not answer"), std::string::npos) << out;
}

// A setting changed by hand on a host that keeps running reads back
// different from the file: the supervisor sets it again, with one line, and
// restarts nothing.
TEST_F(SupervisedLoop, ASettingChangedByHandIsSetAgainWithOneLine) {
    std::ifstream loop(ARMCTL_LOOP_WIRING);
    std::ostringstream text;
    text << loop.rdbuf() << "set-param ctrl/brisko0 0.5 150 0.1\n";
    startUp({wiringFile(text.str()), "--host-alias", "sim=" + SIM, "--host-alias", "ctrl=" + CTRL,
             "--host-alias", "dls=" + DLS});
    ASSERT_TRUE(upSays("applied; watching 3 hosts")) << m_up->out();
    const pid_t before = pidOf(1);
    std::string said;
    ASSERT_EQ(runTool(m_orb.get(), {"set-param", CTRL + "/brisko0", "2", "150", "0.1"}, &said), 0)
        << said;
    const std::string restored =
        "ctrl: lost part of what " + m_logDir +
        "/test.wiring gives it; restored 0 components, 0 connections, 1 setting;";
    EXPECT_TRUE(upSays(restored)) << m_up->out();
    EXPECT_TRUE(probe::eventually([&] {
        return runTool(m_orb.get(), {"get", CTRL + "/brisko0"}, &said) == 0 &&
               said == "set-param brisko0 0.5 150 0.1\n";
    })) << said;
    // Held from then on: no second restore.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    m_up->read(50);
    EXPECT_EQ(m_up->out().find("lost part", m_up->out().find(restored) + restored.size()),
              std::string::npos)
        << m_up->out();
    EXPECT_EQ(pidOf(1), before);
}

// Pid files that do not name the host's own process (one names another
// program, one the host program serving another address): the supervisor
// starts the silent hosts again and kills neither process.
TEST_F(SupervisedLoop, APidFileNamingAnotherProcessNeverGetsItKilled) {
    startTheLoop();
    m_up->signal(SIGKILL);
    m_up->wait(5);
    probe::Spawned other("/bin/sleep", {"60"}, probe::Spawned::Read::Merged);
    const pid_t solverHost = pidOf(2);
    for (int h : {0, 1}) ASSERT_EQ(kill(pidOf(h), SIGKILL), 0);
    compctl::writePidFile(m_logDir + "/sim.pid", solverHost);
    compctl::writePidFile(m_logDir + "/ctrl.pid", other.pid());

    startUp();
    EXPECT_TRUE(upSays("sim: started (pid ")) << m_up->out();
    EXPECT_TRUE(upSays("ctrl: started (pid ")) << m_up->out();
    ASSERT_TRUE(upSays("applied; watching 3 hosts")) << m_up->out();
    // Longer than a hang: a silent host with a known process would be killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(compctl::runsProgram(solverHost, BIN + "/comphost")) << m_up->out();
    EXPECT_TRUE(compctl::runsProgram(other.pid(), "/bin/sleep") ||
                compctl::runsProgram(other.pid(), "/usr/bin/sleep"))
        << m_up->out();
    EXPECT_EQ(pidOf(2), solverHost);
    EXPECT_EQ(m_up->out().find("killed"), std::string::npos) << m_up->out();
}

}  // namespace
