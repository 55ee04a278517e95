// Wiring files (parsing, aliases, errors with their line) and the decisions
// taken from the hosts' state alone: what a re-apply skips, which out-port
// feeds an in-port, what stop does.
#include <gtest/gtest.h>

#include <sstream>

#include "apply_plan.h"
#include "command_line.h"
#include "dump.h"
#include "host_identity.h"
#include "policy_words.h"
#include "wiring.h"

namespace compctl {
namespace {

const char* const LOOP = R"(# two hosts
host sim 10.0.0.1:2810
host arm 10.0.0.2:2811   # frame control

load sim/halmir
create sim/halmir as halmir0
create kelda as kelda0
connect sim/halmir0.th kelda0.th --queue 4
connect kelda0.frame arm/brisko0.cur_frm

activate sim/halmir0 kelda0
set-param arm/brisko0 2 100 300
)";

TEST(WiringFile, CommandsAliasesAndComments) {
    Wiring w;
    std::string error;
    ASSERT_TRUE(parseWiring(LOOP, "loop.txt", &w, &error)) << error;
    // The two `host` lines define aliases and produce no step, which leaves seven commands.
    ASSERT_EQ(w.steps.size(), 7u);
    EXPECT_EQ(w.steps[0].line, 5);
    EXPECT_EQ(w.steps[0].command.verb, Verb::Load);
    EXPECT_EQ(w.steps[0].command.targets[0].host, "10.0.0.1:2810");
    EXPECT_EQ(w.steps[1].command.instance, "halmir0");
    EXPECT_EQ(w.steps[2].command.targets[0].host, "");  // the default host, later
    EXPECT_EQ(w.steps[3].command.policy.queue, 4u);
    EXPECT_EQ(w.steps[4].command.targets[1].host, "10.0.0.2:2811");
    EXPECT_EQ(w.steps[5].line, 11);
    EXPECT_EQ(w.steps[5].command.targets.size(), 2u);
    // The target is kept apart from the values, so only the three numbers after `arm/brisko0`
    // appear here.
    EXPECT_EQ(w.steps[6].command.values, (std::vector<double>{2, 100, 300}));
    // An address is listed once however many steps use it: four steps name sim and two name arm.
    // The unqualified kelda0 adds no entry and shows up in usesDefaultHost instead.
    EXPECT_EQ(w.hosts, (std::vector<std::string>{"10.0.0.1:2810", "10.0.0.2:2811"}));
    EXPECT_TRUE(w.usesDefaultHost);
}

TEST(WiringFile, ErrorsNameTheFileAndLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"load kelda\nfrobnicate x\n", "w.txt:2: unknown command 'frobnicate'"},
        {"\n\n# c\nconnect sim/a.out b.in\n", "w.txt:4: connect: 'sim' is neither HOST:PORT"},
        {"connect sim/a.out b.in\nhost sim 1.2.3.4:5\n", "w.txt:1: connect:"},
        {"host sim\n", "w.txt:1: write `host NAME H:P [run PROGRAM ARGS...]`"},
        {"host sim 1.2.3.4\n", "w.txt:1: '1.2.3.4' is not HOST:PORT"},
        {"host 9x 1.2.3.4:5\n", "w.txt:1: '9x' is not a host alias"},
        {"host s 1.2.3.4:5\nhost s 1.2.3.4:6\n", "w.txt:2: host alias 's' is already defined"},
        {"create kelda\n", "w.txt:1: create needs `as INST`"},
        {"list\n", "w.txt:1: 'list' cannot be used in a wiring file"},
        {"echo k.frame\n", "w.txt:1: 'echo' cannot be used"},
        {"apply other.txt\n", "w.txt:1: 'apply' cannot be used"},
        {"write k.th 1 nan\n", "w.txt:1: write: 'nan' is not a finite number"},
        // Control characters in a word are shown as escapes.
        {"frob\x1b[2Jx\n", "w.txt:1: unknown command 'frob\\x1b[2Jx'"},
    };
    for (const auto& c : cases) {
        Wiring w;
        std::string error;
        EXPECT_FALSE(parseWiring(c.text, "w.txt", &w, &error)) << c.text;
        // rfind with position 0 can match only at the start of the string, so this is a prefix
        // test. It lets the table leave out the tail of the longer messages.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    }
    Wiring w;
    std::string error;
    // A file that cannot be read has no line to blame, so this message names only the path.
    EXPECT_FALSE(loadWiring("/nonexistent/w.txt", &w, &error));
    EXPECT_EQ(error, "cannot read wiring file '/nonexistent/w.txt'");
}

TEST(WiringFile, HostAliasesGivenByTheCallerReplaceTheFilesAddresses) {
    const struct {
        const char* what;
        HostAliases overrides;
        std::vector<std::string> hosts;  // the hosts the wiring names, if it parses
        const char* error;               // else the whole message
    } cases[] = {
        {"none: the file as written", {}, {"10.0.0.1:2810", "10.0.0.2:2811"}, ""},
        {"one", {{"sim", "127.0.0.1:3810"}}, {"127.0.0.1:3810", "10.0.0.2:2811"}, ""},
        {"both", {{"sim", "h:1"}, {"arm", "h:2"}}, {"h:1", "h:2"}, ""},
        {"an alias the file does not define",
         {{"sim", "h:1"}, {"dls", "h:3"}},
         {},
         "loop.txt: there is no host alias 'dls' to override (it defines arm, sim)"},
    };
    for (const auto& c : cases) {
        Wiring w;
        std::string error;
        const bool ok = parseWiring(LOOP, "loop.txt", c.overrides, &w, &error);
        // An empty hosts list in the table marks a case that must be refused. A new success case
        // therefore has to list its hosts, or it will be expected to fail.
        EXPECT_EQ(ok, c.hosts.size() > 0) << c.what << ": " << error;
        // Leaves the case here, because the checks below index c.hosts, which is empty for a
        // refused override.
        if (!ok) {
            EXPECT_EQ(error, c.error) << c.what;
            continue;
        }
        EXPECT_EQ(w.hosts, c.hosts) << c.what;
        // Every name on the alias follows it: the load, the connect into arm.
        EXPECT_EQ(w.steps[0].command.targets[0].host, c.hosts[0]) << c.what;
        EXPECT_EQ(w.steps[4].command.targets[1].host, c.hosts[1]) << c.what;
    }
    Wiring w;
    std::string error;
    // The text itself is valid, so the unknown override alone makes the parse fail. With no alias
    // defined, the message ends in "none" rather than a list.
    EXPECT_FALSE(parseWiring("load kelda\n", "w.txt", {{"sim", "h:1"}}, &w, &error));
    EXPECT_EQ(error, "w.txt: there is no host alias 'sim' to override (it defines none)");
}

std::vector<WiringStep> resolvedSteps(const char* text) {
    Wiring w;
    std::string error;
    EXPECT_TRUE(parseWiring(text, "w", &w, &error)) << error;
    for (auto& s : w.steps) resolveHosts(&s.command, "10.0.0.9:2810");
    return w.steps;
}

// The plan in words, one step a line: "line run|skip|conflict [targets]".
std::string render(const std::vector<PlannedStep>& plan) {
    std::string text;
    for (const auto& p : plan) {
        text += std::to_string(p.line) + (p.kind == PlannedStep::Kind::Run    ? " run"
                                          : p.kind == PlannedStep::Kind::Skip ? " skip"
                                                                              : " conflict");
        if (p.command.verb == Verb::Activate)
            for (const auto& t : p.command.targets) text += " " + t.instance;
        text += "\n";
    }
    return text;
}

TEST(ApplyPlan, FreshHostsRunEveryStep) {
    // A host absent from the state is planned as one with nothing loaded or created, so an empty
    // state makes every step run.
    const auto plan = planApply(resolvedSteps(LOOP), {});
    EXPECT_EQ(render(plan), "5 run\n6 run\n7 run\n8 run\n9 run\n11 run halmir0 kelda0\n12 run\n");
}

TEST(ApplyPlan, ReapplyingToTheResultChangesNothingButASettingNotReadBack) {
    SystemSnapshot state;
    HostSnapshot& sim = state["10.0.0.1:2810"];
    sim.factories = {"halmir"};
    // The fields are the component's type, its state, and its out-ports with their peers. kelda0
    // lives on another host, so the peer is recorded as a URL.
    sim.components["halmir0"] = {
        "halmir", "active", {{"th", {"corbaloc::10.0.0.9:2810/kelda0.th"}}}};
    HostSnapshot& local = state["10.0.0.9:2810"];
    local.factories = {"kelda"};
    local.components["kelda0"] = {
        "kelda", "active", {{"frame", {"corbaloc::10.0.0.2:2811/brisko0.cur_frm"}}, {"jacob", {}}}};
    const auto plan = planApply(resolvedSteps(LOOP), state);
    EXPECT_EQ(render(plan), "5 skip\n6 skip\n7 skip\n8 skip\n9 skip\n11 skip\n12 run\n");
    EXPECT_EQ(plan[2].note, "kelda0 exists");
}

TEST(ApplyPlan, DoesOnlyWhatIsMissing) {
    SystemSnapshot state;
    HostSnapshot& sim = state["10.0.0.1:2810"];
    sim.factories = {"halmir"};
    // halmir0 exists but lost its connection; kelda0 is gone (host restarted).
    sim.components["halmir0"] = {"halmir", "active", {{"th", {}}}};
    const auto plan = planApply(resolvedSteps(LOOP), state);
    EXPECT_EQ(render(plan), "5 skip\n6 skip\n7 run\n8 run\n9 run\n11 run kelda0\n12 run\n");
}

// The same hosts written once by address and once by name: compared by what
// each host says it is, the connections made under one are found under the
// other, and each step runs at the address its file gives.
TEST(ApplyPlan, HostsAndPeersAreComparedByIdentity) {
    const char* byName =
        "host sim localhost:2810\n"
        "host dls box.lan:2813\n"
        "connect sim/halmir0.th dls/solver0.th\n"
        "connect dls/solver0.joint_vel sim/halmir0.vel\n"
        "connect sim/halmir0.th sim/kelda0.th\n";
    // Maps each address as written to the one the host reports for itself. The state below is
    // keyed by the reported addresses.
    const HostIdentities ids = {{"localhost:2810", "127.0.0.1:2810"},
                                {"box.lan:2813", "10.0.0.3:2813"}};
    SystemSnapshot state;
    state["127.0.0.1:2810"].components["halmir0"] = {
        "halmir", "active", {{"th", {"corbaloc::10.0.0.3:2813/solver0.th", "kelda0.th"}}}};
    // A peer recorded under another name of the same host.
    HostSnapshot dls;
    dls.components["solver0"] = {
        "solver", "active", {{"joint_vel", {"corbaloc::localhost:2810/halmir0.vel"}}}};
    state["10.0.0.3:2813"] = inIdentities(dls, ids);
    const auto plan = planApply(inIdentities(resolvedSteps(byName), ids), state);
    EXPECT_EQ(render(plan), "3 skip\n4 skip\n5 skip\n");

    const auto fresh = planApply(inIdentities(resolvedSteps(byName), ids), {});
    EXPECT_EQ(render(fresh), "3 run\n4 run\n5 run\n");
    // Undoes the translation for a step about to run, so that the command goes to the address in
    // the file and not to the reported one.
    const Command back = atWrittenHosts(fresh[0].command, ids);
    EXPECT_EQ(back.targets[0].host, "localhost:2810");
    EXPECT_EQ(back.targets[1].host, "box.lan:2813");
    // Within one host the peer is named locally.
    EXPECT_EQ(peerName(fresh[2].command.targets[0], fresh[2].command.targets[1]), "kelda0.th");
}

// A rate or a service setting runs only when the component reads back
// something else; a written sample always runs. The solver keeps only the
// rotation of a task frame, so a position given with it still reads back
// the same.
TEST(ApplyPlan, SettingsAndRatesRunOnlyWhenTheyReadBackDifferent) {
    const char* text =
        "rate k0 50\n"
        "set-tool k0 1 0 0 0 1 0 0 0 1 0 0 5\n"
        "solver-task-frame s0 0 1 0 -1 0 0 0 0 1 7 8 9\n"
        "solver-param s0 0.01 25 2 150\n"
        "set-param b0 1 2 3\n"
        "write k0.th 0 0 0 0 0 0 0\n"
        "set-tool k0 1 0 0 0 1 0 0 0 1 0 0 6\n"
        "set-tool k0 1 0 0 0 1 0 0 0 1 0 0 6\n";
    SystemSnapshot state;
    HostSnapshot& host = state["10.0.0.9:2810"];
    host.components["k0"] = {"kelda", "active"};
    host.components["k0"].rateHz = 50;
    host.components["k0"].settingsRead = true;
    host.components["k0"].settings[Verb::SetTool] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5};
    host.components["s0"] = {"solver", "inactive"};
    host.components["s0"].settingsRead = true;
    host.components["s0"].settings[Verb::SolverTaskFrame] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0};
    host.components["s0"].settings[Verb::SolverParam] = {0.01, 25, 2, 151};
    // b0's settings were not read: its setting runs.
    host.components["b0"] = {"brisko", "inactive"};
    const auto plan = planApply(resolvedSteps(text), state);
    // The second set-tool 6 sees the first one's effect.
    EXPECT_EQ(render(plan), "1 skip\n2 skip\n3 skip\n4 run\n5 run\n6 run\n7 run\n8 skip\n");
    EXPECT_EQ(plan[0].note, "k0 holds it (read back)");

    // host refers into state, so the next plan sees the new rate: 100 is held, 50 is asked for,
    // and the step runs.
    host.components["k0"].rateHz = 100;
    EXPECT_EQ(planApply(resolvedSteps("rate k0 50\n"), state)[0].kind, PlannedStep::Kind::Run);
    // A component the plan creates holds nothing yet.
    EXPECT_EQ(render(planApply(resolvedSteps("create kelda as k1\nrate k1 100\n"), state)),
              "1 run\n2 run\n");
}

TEST(PolicyWords, TheHostsWordsReadBackIntoTheConnectOptions) {
    const struct {
        // The policy fields are send mode, queue length, what to keep when full, and timeout in
        // milliseconds. An option is printed only where it departs from the default: queue 8 with
        // keep-oldest and 100 ms gives no `--queue`, while 500 ms gives no `--timeout-ms`.
        RTC::ConnectionPolicy policy;
        std::string options;
    } cases[] = {
        {RTC::defaultConnectionPolicy(), ""},
        {{RTC::SEND_ASYNC, 4, RTC::KEEP_NEWEST, 500}, " --queue 4"},
        {{RTC::SEND_ASYNC, 8, RTC::KEEP_OLDEST, 100}, " --keep-oldest --timeout-ms 100"},
        {{RTC::SEND_ASYNC, 1024, RTC::KEEP_OLDEST, 60000},
         " --queue 1024 --keep-oldest --timeout-ms 60000"},
        {{RTC::SEND_SYNC, 8, RTC::KEEP_NEWEST, 500}, " --sync"},
        {{RTC::SEND_SYNC, 8, RTC::KEEP_NEWEST, 250}, " --sync --timeout-ms 250"},
    };
    for (const auto& c : cases) {
        const std::string words = RTC::describePolicy(c.policy);
        ConnectPolicy read;
        ASSERT_TRUE(parsePolicyWords(words, &read)) << words;
        EXPECT_EQ(connectOptions(read), c.options) << words;
        // The options parse back into the same policy.
        Command command;
        std::string error;
        // connect needs two ports before its options; a.b and c.d merely fill those places. The
        // option string starts with a space, which the stream extraction below discards.
        std::vector<std::string> line = {"connect", "a.b", "c.d"};
        std::istringstream split(c.options);
        for (std::string word; split >> word;) line.push_back(word);
        ASSERT_TRUE(parseCommand(line, nullptr, &command, &error)) << error;
        // Closes the circle from policy to words, options, command and back, so a change to one of
        // these formats must be matched in the others.
        EXPECT_EQ(RTC::describePolicy(toRuntimePolicy(command.policy)), words);
    }
    // Text that is no policy must be refused, not read as defaults: a zero queue, an unknown keep
    // rule and a sync policy missing part of its timeout are all rejected.
    for (const char* notAPolicy : {"in process", "", "async, queue 0, keep newest, 500 ms",
                                   "async, queue 8, keep all, 500 ms", "sync, 500", "sync"}) {
        ConnectPolicy read;
        EXPECT_FALSE(parsePolicyWords(notAPolicy, &read)) << notAPolicy;
    }
}

TEST(DumpNames, AHostIsNamedAfterItsProgramOnceEach) {
    EXPECT_EQ(aliasForProgram("comphost", {}), "comphost");
    EXPECT_EQ(aliasForProgram("/opt/bin/briskoComp", {}), "briskoComp");
    // A taken name gets a number starting at 2, counted up until it is free. Only the file name of
    // a path is used, and characters such as a space or dot become underscores.
    EXPECT_EQ(aliasForProgram("comphost", {"comphost"}), "comphost2");
    EXPECT_EQ(aliasForProgram("comphost", {"comphost", "comphost2"}), "comphost3");
    EXPECT_EQ(aliasForProgram("my host.v2", {}), "my_host_v2");
    EXPECT_EQ(aliasForProgram("", {}), "host");
}

TEST(ApplyPlan, LaterStepsSeeEarlierOnesAndConflictsAreReported) {
    const char* text =
        "create kelda as k0\n"
        "activate k0\n"
        "activate k0\n"
        "connect k0.frame k0.th\n"
        "connect k0.frame k0.th\n"
        "disconnect k0.frame k0.th\n"
        "disconnect k0.frame k0.th\n"
        "deactivate k0\n"
        "activate k0\n"
        "create halmir as k0\n"
        "load kelda\n"
        "load kelda\n";
    const auto plan = planApply(resolvedSteps(text), {});
    EXPECT_EQ(render(plan),
              "1 run\n2 run k0\n3 skip\n4 run\n5 skip\n6 run\n7 skip\n8 run\n9 run k0\n"
              "10 conflict\n11 run\n12 skip\n");
    EXPECT_EQ(plan[9].note, "k0 exists as a kelda, not a halmir");
}

TEST(SystemState, PeersAreNamedLocallyOrByUrl) {
    EXPECT_EQ(peerName({"h:1", "a", "out"}, {"h:1", "b", "in"}), "b.in");
    EXPECT_EQ(peerName({"h:1", "a", "out"}, {"h:2", "b", "in"}), "corbaloc::h:2/b.in");

    HostSnapshot host;
    host.components["kelda0"] = {
        "kelda", "active", {{"frame", {"umbrin0.in"}}, {"jacob", {"solver0.jacob"}}}};
    host.components["umbrin0"] = {"umbrin", "active", {{"out", {"corbaloc::h:2/brisko0.cur_frm"}}}};
    // Searches the out-ports for one that feeds the given in-port. The in-port is on h:2, so it
    // matches umbrin0's URL peer; the same instance and port on h:1 would be recorded by local
    // name, hence the empty result below.
    const auto remote = findSources("h:1", host, {"h:2", "brisko0", "cur_frm"});
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0], (Address{"h:1", "umbrin0", "out"}));
    EXPECT_TRUE(findSources("h:1", host, {"h:1", "brisko0", "cur_frm"}).empty());
    EXPECT_EQ(findSources("h:1", host, {"h:1", "umbrin0", "in"}).size(), 1u);
}

TEST(SystemState, StopDeactivatesControlAndSolversAndZeroesSimulators) {
    HostSnapshot host;
    host.components["brisko0"] = {"brisko", "active", {}};
    host.components["brisko1"] = {"brisko", "inactive", {}};
    host.components["solver0"] = {"solver", "active", {}};
    host.components["kelda0"] = {"kelda", "active", {}};
    host.components["halmir0"] = {"halmir", "active", {}};
    host.components["halmir1"] = {"halmir", "inactive", {}};
    const StopPlan plan = planStop("h:1", host);
    // The active kelda0 appears in none of the lists, and brisko1 is left out because it is
    // already inactive. Deactivation concerns the whole component, so the port stays empty,
    // whereas the simulator entries name the in-port `vel`.
    EXPECT_EQ(plan.deactivate,
              (std::vector<Address>{{"h:1", "brisko0", ""}, {"h:1", "solver0", ""}}));
    EXPECT_EQ(plan.zeroVelocity, (std::vector<Address>{{"h:1", "halmir0", "vel"}}));
    // An inactive simulator refuses samples and does not move: skipped.
    EXPECT_EQ(plan.idleSimulators, (std::vector<Address>{{"h:1", "halmir1", "vel"}}));
}

}  // namespace
}  // namespace compctl
