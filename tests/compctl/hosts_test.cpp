// compctl against live host processes: a host that is frozen (SIGSTOP), the
// order in which `stop` brings the arm to rest, apply and the lifecycle
// operations repeated, a peer that restarted, `echo` on a silent port, `dump`
// applied back and onto fresh hosts, and `status` comparing settings.
// The tool runs as its own program or, with a borrowed ORB, in a child of
// this one; their time limits here are watchdogs, not timing assertions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "../common/eventually.h"
#include "../common/host.h"
#include "../common/proc_state.h"
#include "../common/tool_run.h"
#include "compctl.h"
#include "owned_orb.h"

namespace {

const std::string BIN = ARMCTL_BIN_DIR;
constexpr double WATCHDOG_S = 20.0;

// A host program on a port of its own (or the one given) of the loopback
// address, and its "H:P".
class Host {
  public:
    Host(const std::string& program, std::vector<std::string> args,
         const std::string& endpoint = "127.0.0.1:0") {
        args.insert(args.begin(), {"--endpoint", endpoint});
        m_child = std::make_unique<probe::ChildHost>(BIN + "/" + program, args);
        EXPECT_FALSE(m_child->url().empty()) << m_child->output();
        m_address = m_child->url().substr(std::string("corbaloc::").size());
    }
    const std::string& address() const { return m_address; }
    // Stops it with SIGSTOP; returns once the kernel reports it stopped.
    void freeze() {
        kill(m_child->pid(), SIGSTOP);
        ASSERT_TRUE(probe::eventually([&] { return probe::processState(m_child->pid()) == 'T'; },
                                      5.0, std::chrono::milliseconds(1)));
    }
    void killHard() { m_child->stop(SIGKILL); }

  private:
    std::unique_ptr<probe::ChildHost> m_child;
    std::string m_address;
};

probe::ToolOutcome compctlProgram(const std::vector<std::string>& args) {
    return probe::runTool(BIN + "/compctl", args, WATCHDOG_S);
}

// compctl's commands in a child of this program, on an ORB that the child
// lends them, as a host or a test does (no process-wide time-outs set).
probe::ToolOutcome compctlBorrowingOrb(const std::vector<std::string>& args) {
    probe::Spawned child(
        [&] {
            const compctl::OwnedOrb orb;
            const int status = compctl::runCompctl(orb.get(), args, std::cout, std::cerr);
            std::cout.flush();
            return status;
        },
        probe::Spawned::Read::Apart);
    probe::ToolOutcome r;
    r.status = child.wait(WATCHDOG_S);
    r.out = child.out();
    r.err = child.err();
    return r;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name + std::to_string(::getpid());
    std::ofstream(path) << text;
    return path;
}

TEST(FrozenHost, EveryCommandEndsWithinItsTimeOutNamingTheHost) {
    Host frozen("comphost", {"--load", "halmir", "--create", "halmir", "--activate"});
    frozen.freeze();
    const std::string& at = frozen.address();
    const std::vector<std::string> commands[] = {
        {"--timeout", "1000", "--host", at, "list"},
        {"--timeout", "1000", "stop", "--host", at},
        {"--timeout", "1000", "--host", at, "write", "halmir0.vel", "0", "0", "0", "0", "0", "0",
         "0"},
    };
    for (const auto& args : commands) {
        for (const bool borrowed : {false, true}) {
            const probe::ToolOutcome r =
                borrowed ? compctlBorrowingOrb(args) : compctlProgram(args);
            EXPECT_EQ(r.status, 1) << args[4] << (borrowed ? " (borrowed ORB)" : "") << r.err;
            EXPECT_NE(r.err.find(at), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("did not answer within 1000 ms"), std::string::npos) << r.err;
        }
    }
}

// Host sim: an active simulator and solver; ctrl: active frame control;
// idle: a simulator never activated; frozen: a host that does not answer.
TEST(Stop, DeactivatesEverywhereBeforeZeroingAndGoesPastAFrozenHost) {
    Host sim("comphost", {"--load", "halmir", "--load", "solver", "--create", "halmir", "--create",
                          "solver", "--activate"});
    Host ctrl("briskoComp", {"--activate"});
    Host idle("comphost", {"--load", "halmir", "--create", "halmir"});
    Host frozen("comphost", {});
    frozen.freeze();
    const probe::ToolOutcome r =
        compctlProgram({"--timeout", "1000", "stop", "--host", sim.address(), "--host",
                        frozen.address(), "--host", ctrl.address(), "--host", idle.address()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("reading " + frozen.address() + " failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 part(s) failed"), std::string::npos) << r.err;

    const std::vector<std::string> said = lines(r.out);
    std::size_t lastDeactivation = 0, firstZero = said.size(), deactivations = 0, zeros = 0;
    for (std::size_t i = 0; i < said.size(); ++i) {
        if (said[i].rfind("deactivating ", 0) == 0) {
            lastDeactivation = i;
            ++deactivations;
        }
        if (said[i].rfind("zero velocity ", 0) == 0 &&
            said[i].find(": done") != std::string::npos) {
            firstZero = std::min(firstZero, i);
            ++zeros;
        }
    }
    EXPECT_EQ(deactivations, 2u) << r.out;
    EXPECT_EQ(zeros, 1u) << r.out;
    EXPECT_LT(lastDeactivation, firstZero) << r.out;
    EXPECT_NE(r.out.find("deactivating brisko0 on " + ctrl.address() + ": done"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("deactivating solver0 on " + sim.address() + ": done"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("zero velocity into halmir0.vel on " + sim.address() + ": done"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("zero velocity into halmir0.vel on " + idle.address() +
                         ": skipped, halmir0 is inactive"),
              std::string::npos)
        << r.out;

    const probe::ToolOutcome listed = compctlProgram({"--host", ctrl.address(), "list"});
    EXPECT_NE(listed.out.find("brisko0 (brisko)  inactive"), std::string::npos) << listed.out;
}

// Two hosts, the second named by a host name in one file and by its address
// in the other.
std::string loopWiring(const std::string& sim, const std::string& dls) {
    return "host sim " + sim + "\nhost dls " + dls +
           "\nload sim/halmir\nload dls/solver\ncreate sim/halmir as halmir0\n"
           "create dls/solver as solver0\nconnect sim/halmir0.th dls/solver0.th\n"
           "connect dls/solver0.joint_vel sim/halmir0.vel\n";
}

std::string byName(const std::string& address) {
    return "localhost" + address.substr(address.rfind(':'));
}

TEST(Apply, AHostByNameOrByAddressIsOneHostAndEachConnectionIsMadeOnce) {
    Host sim("comphost", {});
    Host dls("comphost", {});
    const std::string byAddress = writeFile("by_address", loopWiring(sim.address(), dls.address()));
    const std::string byNames =
        writeFile("by_names", loopWiring(byName(sim.address()), byName(dls.address())));
    const std::string rounds[] = {byAddress, byNames, byAddress};
    for (int round = 0; round < 3; ++round) {
        const probe::ToolOutcome r = compctlProgram({"apply", rounds[round]});
        EXPECT_EQ(r.status, 0) << rounds[round] << "\n" << r.out << r.err;
        EXPECT_EQ(count(r.out, "connect done"), round == 0 ? 2u : 0u) << rounds[round] << "\n"
                                                                      << r.out;
    }
    // A second compctl asking the host directly is refused too.
    const probe::ToolOutcome again = compctlProgram(
        {"--host", sim.address(), "connect", "halmir0.th", byName(dls.address()) + "/solver0.th"});
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_NE(again.err.find("already"), std::string::npos) << again.err;

    const probe::ToolOutcome listed = compctlProgram({"--host", sim.address(), "list"});
    EXPECT_EQ(count(listed.out, "-> corbaloc::"), 1u) << listed.out;
    const probe::ToolOutcome other = compctlProgram({"--host", dls.address(), "list"});
    EXPECT_EQ(count(other.out, "-> corbaloc::"), 1u) << other.out;
    std::remove(byAddress.c_str());
    std::remove(byNames.c_str());
}

// The solver's host restarts on its fixed port while the simulator's host
// keeps an idle connection to the old one (its simulator is inactive), and
// the wiring applied then asks it for one more connection to the solver.
TEST(Apply, AfterAPeerRestartSucceedsInOneGo) {
    const std::string dlsEndpoint = "127.0.0.1:2945";
    Host sim("comphost", {});
    auto dls = std::make_unique<Host>("comphost", std::vector<std::string>{}, dlsEndpoint);
    const std::string before = writeFile("before", loopWiring(sim.address(), dlsEndpoint));
    const std::string after =
        writeFile("after", loopWiring(sim.address(), dlsEndpoint) +
                               "load sim/kelda\ncreate sim/kelda as kelda0\n"
                               "connect sim/kelda0.jacob dls/solver0.jacob\n");
    ASSERT_EQ(compctlProgram({"apply", before}).status, 0);
    dls->killHard();
    dls = std::make_unique<Host>("comphost", std::vector<std::string>{}, dlsEndpoint);
    const probe::ToolOutcome r = compctlProgram({"apply", after});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("after" + std::to_string(::getpid()) + ":11: connect done"),
              std::string::npos)
        << r.out;
    std::remove(before.c_str());
    std::remove(after.c_str());
}

TEST(Lifecycle, RepeatedOperationsSucceedWithANote) {
    Host sim("comphost", {"--load", "halmir", "--create", "halmir"});
    const std::vector<std::string> at = {"--host", sim.address()};
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"deactivate", "halmir0"}, "halmir0 on " + sim.address() + " is inactive already"},
        {{"activate", "halmir0"}, ""},
        {{"activate", "halmir0"}, "halmir0 on " + sim.address() + " is active already"},
        {{"deactivate", "halmir0"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = at;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const probe::ToolOutcome r = compctlProgram(args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        if (!c.said.empty()) {
            EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        }
    }
}

TEST(Echo, ASilentPortEndsAfterTheWaitWithASentence) {
    Host sim("comphost", {"--load", "halmir", "--create", "halmir"});
    const probe::ToolOutcome r =
        compctlProgram({"--host", sim.address(), "echo", "halmir0.th", "--wait", "1"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("no sample came in 1 s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("only on change"), std::string::npos) << r.err;
}

TEST(List, ShowsTheRateSetAndTheRateMeasured) {
    Host sim("comphost", {"--load", "halmir", "--create", "halmir", "--activate", "--rate", "200"});
    std::string listed;
    EXPECT_TRUE(probe::eventually(
        [&] {
            listed = compctlProgram({"--host", sim.address(), "list"}).out;
            return listed.find("Hz measured") != std::string::npos;
        },
        10.0, std::chrono::milliseconds(200)))
        << listed;
    EXPECT_NE(listed.find("halmir0 (halmir)  active  200 Hz set, "), std::string::npos) << listed;
}

}  // namespace

namespace {

// A host with one component of each kind that has settings (and halmir,
// which has none), and frame control on a host of its own.
struct SettingsHosts {
    Host arm{
        "comphost",
        {"--load", "kelda", "--load", "umbrin", "--load", "solver", "--load", "halmir", "--create",
         "kelda", "--create", "umbrin", "--create", "solver", "--create", "halmir"}};
    Host ctrl{"briskoComp", {}};
};

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// `get` of every component with settings: brisko0 on ctrl, the others on arm.
std::string allSettings(const SettingsHosts& hosts) {
    std::string text;
    for (const char* inst : {"kelda0", "umbrin0", "solver0", "brisko0"}) {
        const std::string& at =
            std::string(inst) == "brisko0" ? hosts.ctrl.address() : hosts.arm.address();
        const probe::ToolOutcome r = compctlProgram({"--host", at, "get", inst});
        EXPECT_EQ(r.status, 0) << inst << ": " << r.out << r.err;
        text += r.out;
    }
    return text;
}

}  // namespace

// Settings made on one pair of hosts, read back with `get` and run as
// commands against a fresh pair, read back the same there.
TEST(Get, PrintsCommandsThatReproduceTheSettingsOnFreshHosts) {
    SettingsHosts source;
    const std::string tool = "0 0 1 1 0 0 0 1 0 0.1 -2.5 300.123456789012";
    const std::string trans = "0 -1 0 1 0 0 0 0 1 1000 20 -0.3";
    const std::vector<std::vector<std::string>> sets = {
        words("set-tool kelda0 " + tool),
        words("set-trans umbrin0 " + trans),
        words("solver-param solver0 0.01 25 2 150"),
        words("solver-rest solver0 0.1 0.2 0.3 -0.4 0.5 0.6 0.7 0.25"),
        words("solver-task-frame solver0 0 1 0 -1 0 0 0 0 1 0 0 0"),
    };
    for (auto args : sets) {
        args.insert(args.begin(), {"--host", source.arm.address()});
        const probe::ToolOutcome r = compctlProgram(args);
        ASSERT_EQ(r.status, 0) << args[2] << ": " << r.err;
    }
    const probe::ToolOutcome param = compctlProgram(
        {"--host", source.ctrl.address(), "set-param", "brisko0", "0.5", "150", "0.1"});
    ASSERT_EQ(param.status, 0) << param.err;

    const std::string printed = allSettings(source);
    for (const std::string& expected :
         {"set-tool kelda0 " + tool, "set-trans umbrin0 " + trans,
          std::string("set-param brisko0 0.5 150 0.1"),
          std::string("solver-param solver0 0.01 25 2 150"),
          std::string("solver-rest solver0 0.1 0.2 0.3 -0.4 0.5 0.6 0.7 0.25"),
          std::string("solver-task-frame solver0 0 1 0 -1 0 0 0 0 1 0 0 0")})
        EXPECT_NE(printed.find(expected + "\n"), std::string::npos) << expected << "\n" << printed;

    SettingsHosts fresh;
    const std::string defaults = allSettings(fresh);
    EXPECT_NE(defaults, printed);
    for (const std::string& line : lines(printed)) {
        std::vector<std::string> args = words(line);
        ASSERT_GE(args.size(), 2u) << line;
        const std::string& at = args[1] == "brisko0" ? fresh.ctrl.address() : fresh.arm.address();
        args.insert(args.begin(), {"--host", at});
        const probe::ToolOutcome r = compctlProgram(args);
        EXPECT_EQ(r.status, 0) << line << ": " << r.err;
    }
    EXPECT_EQ(allSettings(fresh), printed);
}

TEST(Get, AComponentWithoutSettingsSaysSoAndAnUnknownOneIsAnError) {
    SettingsHosts hosts;
    const probe::ToolOutcome none =
        compctlProgram({"--host", hosts.arm.address(), "get", "halmir0"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "halmir0 on " + hosts.arm.address() + " has no settings\n");

    const probe::ToolOutcome unknown =
        compctlProgram({"--host", hosts.arm.address(), "get", "kelda7"});
    EXPECT_EQ(unknown.status, 1) << unknown.out;
    EXPECT_NE(unknown.err.find("unknown component \"kelda7\""), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out, "");
}

namespace {

// The demo's loop over three hosts of its own, applied from its wiring file.
struct LoopHosts {
    Host sim{"comphost", {}};
    Host ctrl{"briskoComp", {}};
    Host dls{"comphost", {}};

    // The --host-alias options that put the loop's file on these hosts.
    std::vector<std::string> aliases() const {
        return {"--host-alias",           "sim=" + sim.address(), "--host-alias",
                "ctrl=" + ctrl.address(), "--host-alias",         "dls=" + dls.address()};
    }
    // `command FILE` with the aliases.
    probe::ToolOutcome onFile(const std::string& command, const std::string& file) const {
        std::vector<std::string> args = {command, file};
        for (const auto& a : aliases()) args.push_back(a);
        return compctlProgram(args);
    }
    std::string dump(const std::string& file) const {
        std::vector<std::string> args = {"dump", "--file", file};
        for (const auto& a : aliases()) args.push_back(a);
        const probe::ToolOutcome r = compctlProgram(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

// A dump without its header, each host's address in `renamed` replaced by
// the name given: the part two dumps of equal systems share.
std::string body(std::string dump, const std::map<std::string, std::string>& renamed) {
    dump.erase(0, dump.find('\n') + 1);
    for (const auto& [address, name] : renamed)
        for (auto at = dump.find(address); at != std::string::npos; at = dump.find(address))
            dump.replace(at, address.size(), name);
    return dump;
}

}  // namespace

// The loop applied, then changed the way an operator would (a connection
// with its own policy, a rate, a setting), is dumped; the dump applied to the
// same hosts finds nothing to do, and applied to fresh hosts gives a system
// whose dump is the same.
TEST(Dump, OfTheDemoLoopChangesNothingWhenAppliedAndReproducesItOnFreshHosts) {
    LoopHosts source;
    ASSERT_EQ(source.onFile("apply", ARMCTL_LOOP_WIRING).status, 0);
    const std::string ctrl = source.ctrl.address(), dls = source.dls.address();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"disconnect", ctrl + "/brisko0.vel", dls + "/solver0.vel"},
             {"connect", ctrl + "/brisko0.vel", dls + "/solver0.vel", "--queue", "4",
              "--keep-oldest", "--timeout-ms", "300"},
             {"rate", dls + "/solver0", "250"},
             {"set-param", ctrl + "/brisko0", "0.5", "150", "0.1"},
             {"solver-rest", dls + "/solver0", "0.1", "0.2", "0.3", "-0.4", "0.5", "0.6", "0.7",
              "0.25"}}) {
        const probe::ToolOutcome r = compctlProgram(args);
        ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
    const std::string dumped = source.dump(ARMCTL_LOOP_WIRING);
    EXPECT_EQ(dumped.rfind("# compctl dump taken ", 0), 0u) << dumped;
    for (const std::string& line :
         {"host sim " + source.sim.address() + " run comphost",
          "host ctrl " + ctrl + " run briskoComp", std::string("load sim/halmir"),
          std::string("load dls/solver"), std::string("create ctrl/brisko as brisko0"),
          std::string("create dls/solver as solver0"),
          std::string("connect ctrl/brisko0.vel dls/solver0.vel --queue 4 --keep-oldest "
                      "--timeout-ms 300"),
          std::string("connect sim/halmir0.th sim/kelda0.th"), std::string("rate dls/solver0 250"),
          std::string("set-param ctrl/brisko0 0.5 150 0.1"),
          std::string("solver-rest dls/solver0 0.1 0.2 0.3 -0.4 0.5 0.6 0.7 0.25"),
          std::string("activate sim/halmir0 sim/kelda0")})
        EXPECT_NE(dumped.find("\n" + line + "\n"), std::string::npos) << line << "\n" << dumped;
    EXPECT_EQ(count(dumped, "\nconnect "), 6u) << dumped;
    const std::string file = writeFile("dumped", dumped);

    const probe::ToolOutcome again = compctlProgram({"apply", file});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(count(again.out, " done\n"), 0u) << again.out;
    EXPECT_NE(again.out.find("nothing to do"), std::string::npos) << again.out;

    LoopHosts fresh;
    const probe::ToolOutcome applied = fresh.onFile("apply", file);
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
    const std::string redumped = fresh.dump(file);
    EXPECT_EQ(body(redumped, {{fresh.sim.address(), "SIM"},
                              {fresh.ctrl.address(), "CTRL"},
                              {fresh.dls.address(), "DLS"}}),
              body(dumped, {{source.sim.address(), "SIM"}, {ctrl, "CTRL"}, {dls, "DLS"}}));
    std::remove(file.c_str());
}

// Hosts named only with --host take their program's name, once each.
TEST(Dump, HostsGivenByAddressAreNamedAfterTheirProgram) {
    LoopHosts hosts;
    ASSERT_EQ(hosts.onFile("apply", ARMCTL_LOOP_WIRING).status, 0);
    const probe::ToolOutcome r =
        compctlProgram({"--host", hosts.sim.address(), "--host", hosts.ctrl.address(), "dump",
                        "--host", hosts.dls.address()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& line :
         {"host comphost " + hosts.sim.address(), "host briskoComp " + hosts.ctrl.address(),
          "host comphost2 " + hosts.dls.address(),
          std::string("connect comphost/kelda0.frame briskoComp/brisko0.cur_frm"),
          std::string("connect comphost2/solver0.joint_vel comphost/halmir0.vel")})
        EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.out;
}

// status compares the settings through their reads: a setting changed after
// the file was applied is a difference (exit 1) until the file is applied
// again; the task frame's position, which the solver does not keep, is none.
TEST(Status, ASettingChangedIsADifferenceUntilTheFileIsAppliedAgain) {
    LoopHosts hosts;
    std::ifstream loop(ARMCTL_LOOP_WIRING);
    std::ostringstream text;
    text << loop.rdbuf()
         << "set-param ctrl/brisko0 0.5 150 0.1\n"
            "solver-task-frame dls/solver0 0 1 0 -1 0 0 0 0 1 10 20 30\n";
    const std::string file = writeFile("with_settings", text.str());
    ASSERT_EQ(hosts.onFile("apply", file).status, 0);
    const probe::ToolOutcome clean = hosts.onFile("status", file);
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_NE(clean.out.find("ok   setting set-param " + hosts.ctrl.address() +
                             "/brisko0: reads back as set"),
              std::string::npos)
        << clean.out;

    ASSERT_EQ(
        compctlProgram({"set-param", hosts.ctrl.address() + "/brisko0", "2", "150", "0.1"}).status,
        0);
    const probe::ToolOutcome changed = hosts.onFile("status", file);
    EXPECT_EQ(changed.status, 1) << changed.out << changed.err;
    EXPECT_NE(changed.out.find("DIFF setting set-param " + hosts.ctrl.address() +
                               "/brisko0: reads back 2 150 0.1"),
              std::string::npos)
        << changed.out;
    EXPECT_NE(changed.out.find("1 difference from"), std::string::npos) << changed.out;

    const probe::ToolOutcome applied = hosts.onFile("apply", file);
    EXPECT_EQ(count(applied.out, " done\n"), 1u) << applied.out;
    EXPECT_EQ(hosts.onFile("status", file).status, 0);
    std::remove(file.c_str());
}
