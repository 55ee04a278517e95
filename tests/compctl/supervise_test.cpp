// What `compctl up` and `status` decide without any process: the `host ...
// run` grammar, where a program is found, the wiring against the hosts'
// state, and the plan that restores one host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "../keys/temp_folder.h"
#include "declared_state.h"
#include "host_launcher.h"
#include "kept_active.h"
#include "keys.h"
#include "supervisor.h"
#include "wiring.h"

namespace compctl {
namespace {

// For text that has to be valid. A parse error is reported with its message but does not end the
// test, so the caller then goes on with whatever was filled in. The overrides replace the
// addresses of the named host aliases.
Wiring parsed(const std::string& text, const HostAliases& overrides = {}) {
    Wiring w;
    std::string error;
    EXPECT_TRUE(parseWiring(text, "w.txt", overrides, &w, &error)) << error;
    return w;
}

TEST(HostRunPart, ProgramArgumentsLineAndOverriddenAddress) {
    const Wiring w = parsed(
        "host sim 127.0.0.1:2810 run comphost --load halmir --rate 200\n"
        "\n"
        "host ctrl 127.0.0.1:2811\n"
        "host dls 127.0.0.1:2813 run /opt/bin/comphost\n",
        {{"sim", "127.0.0.1:2930"}});
    ASSERT_EQ(w.declaredHosts.size(), 3u);
    const DeclaredHost& sim = w.declaredHosts[0];
    EXPECT_EQ(sim.name, "sim");
    EXPECT_EQ(sim.address, "127.0.0.1:2930");
    EXPECT_EQ(sim.program, "comphost");
    EXPECT_EQ(sim.args, (std::vector<std::string>{"--load", "halmir", "--rate", "200"}));
    EXPECT_EQ(sim.line, 1);
    // A host line without a run part is valid: its program stays empty, which marks a host that is
    // not started from here.
    EXPECT_EQ(w.declaredHosts[1].program, "");
    EXPECT_EQ(w.declaredHosts[1].line, 3);
    EXPECT_EQ(w.declaredHosts[2].program, "/opt/bin/comphost");
    EXPECT_TRUE(w.declaredHosts[2].args.empty());
}

TEST(HostRunPart, ErrorsSayWhat) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"host s 1.2.3.4:5 run\n", "w.txt:1: `run` needs the program that starts host s"},
        {"host s 1.2.3.4:5 start comphost\n", "w.txt:1: write `host NAME H:P [run PROGRAM"},
        {"host s 1.2.3.4:5 run comphost --endpoint 1.2.3.4:5\n",
         "w.txt:1: leave --endpoint out of the run part"},
        {"host s 1.2.3.4:5 run comphost -ORBendPoint giop:tcp::5\n", "leave -ORBendPoint out"},
        {"host s 1.2.3.4:5 run a\nhost s 1.2.3.4:6 run b\n",
         "w.txt:2: host alias 's' is already defined"},
    };
    // Each text is parsed on its own into a fresh Wiring. The expected text may stand anywhere in
    // the message, so a row can leave out the file and line, as the one for -ORBendPoint does.
    for (const auto& c : cases) {
        Wiring w;
        std::string error;
        EXPECT_FALSE(parseWiring(c.text, "w.txt", &w, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(HostRunPart, TheLoopsFileStartsItsThreeHosts) {
    Wiring w;
    std::string error;
    ASSERT_TRUE(loadWiring(ARMCTL_LOOP_WIRING, &w, &error)) << error;
    ASSERT_EQ(w.declaredHosts.size(), 3u);
    // An empty program would mean a host line without a run part, and that host would not be
    // started.
    for (const auto& h : w.declaredHosts) EXPECT_FALSE(h.program.empty()) << h.name;
}

// A folder with an executable `tool` and a plain file `data`, removed after.
class ProgramFolders : public ::testing::Test {
  protected:
    // mkdtemp replaces the X's in place, so the templates have to be writable arrays and not
    // string literals. One folder plays the one beside compctl, the other an entry of PATH.
    void SetUp() override {
        char beside[] = "/tmp/compctl-beside-XXXXXX";
        char onPath[] = "/tmp/compctl-path-XXXXXX";
        ASSERT_NE(mkdtemp(beside), nullptr);
        ASSERT_NE(mkdtemp(onPath), nullptr);
        m_beside = beside;
        m_path = onPath;
    }
    void TearDown() override {
        for (const auto& d : {m_beside, m_path}) ASSERT_EQ(std::system(("rm -rf " + d).c_str()), 0);
    }
    // The content is the same either way and only the mode differs, so a lookup that refuses
    // `data` can do so only because of its permissions. The explicit chmod makes the mode
    // independent of the umask.
    static void makeFile(const std::string& path, bool executable) {
        std::ofstream(path) << "#!/bin/sh\n";
        chmod(path.c_str(), executable ? 0755 : 0644);
    }
    std::string m_beside, m_path;
};

TEST_F(ProgramFolders, BesideFirstThenPathElseOneSentence) {
    // `tool` is in both folders and `other` only in the PATH folder, so the first lookup shows
    // which place wins and the second that PATH is searched at all.
    makeFile(m_path + "/tool", true);
    makeFile(m_path + "/other", true);
    makeFile(m_beside + "/tool", true);
    makeFile(m_beside + "/data", false);
    // The first entry does not exist; the search has to pass over it and go on to the next one.
    const std::string path = "/nonexistent:" + m_path;
    std::string found, error;
    ASSERT_TRUE(findProgram("tool", m_beside, path, &found, &error)) << error;
    EXPECT_EQ(found, m_beside + "/tool");
    ASSERT_TRUE(findProgram("other", m_beside, path, &found, &error)) << error;
    EXPECT_EQ(found, m_path + "/other");
    // A name with a slash is a path and is used as it stands: it is found although both search
    // places are empty.
    ASSERT_TRUE(findProgram(m_beside + "/tool", "", "", &found, &error)) << error;
    EXPECT_EQ(found, m_beside + "/tool");

    EXPECT_FALSE(findProgram("data", m_beside, path, &found, &error));  // not executable
    EXPECT_EQ(error, "cannot find program 'data': not in " + m_beside +
                         " (beside compctl), nor in PATH (" + path + ")");
    // For a path the message differs from the one above, since no folders were searched.
    EXPECT_FALSE(findProgram(m_beside + "/data", m_beside, path, &found, &error));
    EXPECT_NE(error.find("no executable file there"), std::string::npos) << error;
}

// Returns the whole file, or an empty string while it does not exist yet, so a loop can call this
// before the host has written anything.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ends the process `pid` this test started, and reaps it.
void endChild(pid_t pid) {
    kill(pid, SIGKILL);
    // Waits until the process is really gone. Without reaping it would linger as a zombie and its
    // pid would still exist, while the test above expects that the pid no longer counts as a
    // running program.
    waitpid(pid, nullptr, 0);
}

TEST_F(ProgramFolders, AStartedHostRunsInItsOwnSessionWithItsOutputInTheLog) {
    // The script prints its first two arguments and then uses exec, so sleep takes over the same
    // pid. That keeps the process alive for the checks and changes the program it runs.
    std::ofstream(m_beside + "/host") << "#!/bin/sh\necho \"up $1 $2\"\nexec sleep 30\n";
    chmod((m_beside + "/host").c_str(), 0755);
    const std::string log = m_beside + "/host.log";
    std::string error;
    const pid_t pid = launchHost(m_beside + "/host", {"--endpoint", "127.0.0.1:1"}, log, &error);
    ASSERT_GT(pid, 0) << error;
    // A process whose session id is its own pid leads that session, so Ctrl-C in the terminal
    // compctl was started from does not reach it. The check follows the launch without a wait: the
    // session must exist when launchHost returns.
    EXPECT_EQ(getsid(pid), pid);
    // Reads the log again every 10 ms, at most 200 times, so a slow start gets about 2 s. The
    // comparison is with the whole file, so any further output would fail it too.
    const bool said = [&] {
        for (int i = 0; i < 200 && fileText(log) != "up --endpoint 127.0.0.1:1\n"; ++i)
            usleep(10000);
        return fileText(log) == "up --endpoint 127.0.0.1:1\n";
    }();
    EXPECT_TRUE(said) << fileText(log);
    // Now `sleep` with its own arguments: not the host script, whatever it ran first.
    EXPECT_FALSE(runsProgram(pid, m_beside + "/host"));
    EXPECT_FALSE(runsHost(pid, m_beside + "/host", {"--endpoint", "127.0.0.1:1"}));
    endChild(pid);
    EXPECT_FALSE(runsProgram(pid, "/bin/sleep"));  // gone
}

TEST_F(ProgramFolders, APidCountsAsTheHostOnlyForItsProgramAndArguments) {
    const std::string sleep = "/bin/sleep";
    std::string error;
    // Arguments sleep accepts (it adds them up), so the process stays until it is ended.
    const pid_t pid = launchHost(sleep, {"30", "1"}, m_beside + "/log", &error);
    ASSERT_GT(pid, 0) << error;
    // Allows up to about 2 s for the process to show up as sleep before the checks that depend on
    // it.
    for (int i = 0; i < 200 && !runsProgram(pid, sleep); ++i) usleep(10000);
    EXPECT_TRUE(runsProgram(pid, sleep));
    EXPECT_TRUE(runsHost(pid, sleep, {"30", "1"}));
    // The argument list has to match as a whole: one argument fewer or one more is a different
    // host, even with the same pid and program.
    EXPECT_FALSE(runsHost(pid, sleep, {"30"}));
    EXPECT_FALSE(runsHost(pid, sleep, {"30", "1", "x"}));
    EXPECT_FALSE(runsProgram(pid, m_beside + "/data"));
    // A live process that runs another program does not count, and neither does -1. As readPidFile
    // returns -1 for a missing or unreadable pid, its result can be passed on without a check of
    // its own.
    EXPECT_FALSE(runsProgram(getpid(), sleep));
    EXPECT_FALSE(runsProgram(-1, sleep));
    // Pid files: the number written, or -1 for one missing or not a pid.
    writePidFile(m_beside + "/a.pid", pid);
    EXPECT_EQ(readPidFile(m_beside + "/a.pid"), pid);
    EXPECT_EQ(readPidFile(m_beside + "/none.pid"), -1);
    std::ofstream(m_beside + "/junk.pid") << "host\n";
    EXPECT_EQ(readPidFile(m_beside + "/junk.pid"), -1);
    endChild(pid);
}

TEST_F(ProgramFolders, AHostThatCannotStartGivesOneSentence) {
    // Has the executable bit but is neither a script with an interpreter line nor a binary, so it
    // passes a check of permissions and fails only when it is executed.
    std::ofstream(m_beside + "/garbage") << "not a program";
    chmod((m_beside + "/garbage").c_str(), 0755);
    // Three ways to fail: a file that cannot be executed, a file that is absent, and a good
    // program whose log cannot be opened because its folder does not exist.
    const struct {
        std::string program, log, says;
    } cases[] = {
        {m_beside + "/garbage", m_beside + "/log", "cannot run '" + m_beside + "/garbage': "},
        {m_beside + "/absent", m_beside + "/log", "cannot run '" + m_beside + "/absent': "},
        {"/bin/sleep", m_beside + "/no/such/folder/log",
         "cannot open log file '" + m_beside + "/no/such/folder/log': "},
    };
    for (const auto& c : cases) {
        std::string error;
        // A failed start gives -1 instead of a pid, even where the failure shows only on executing
        // the program, so the caller has no child to end here.
        EXPECT_EQ(launchHost(c.program, {}, c.log, &error), -1) << c.program;
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST_F(ProgramFolders, AStartedHostNeverInheritsTheOperatorsKeysVariables) {
    // In the shell, ${NAME-unset} gives "unset" only for a variable that does not exist; one set
    // to nothing would print as nothing. The two variables therefore have to be removed for the
    // child, not just emptied.
    std::ofstream(m_beside + "/host")
        << "#!/bin/sh\necho \"keys=${ARMCTL_KEYS-unset} as=${ARMCTL_AS-unset} "
           "kept=${ARMCTL_KEPT-unset}\"\n";
    chmod((m_beside + "/host").c_str(), 0755);
    ::setenv("ARMCTL_KEYS", "/operator/keys", 1);
    ::setenv("ARMCTL_AS", "op", 1);
    ::setenv("ARMCTL_KEPT", "yes", 1);
    std::string error;
    // The variables are set in this process only around the launch and taken away right after it,
    // so that later tests do not see them. The child got its environment when it was started and
    // is not affected by the removal.
    const pid_t pid = launchHost(m_beside + "/host", {}, m_beside + "/host.log", &error);
    ::unsetenv("ARMCTL_KEYS");
    ::unsetenv("ARMCTL_AS");
    ::unsetenv("ARMCTL_KEPT");
    ASSERT_GT(pid, 0) << error;
    // This script ends by itself, so waiting for it both reaps it and makes sure that its line is
    // in the log before the log is read.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(fileText(m_beside + "/host.log"), "keys=unset as=unset kept=yes\n");
}

TEST(HostKeys, EachStartedHostRunsAsItsOwnLineName) {
    const Wiring w = parsed(
        "host sim 127.0.0.1:2810 run comphost --load halmir\n"
        "host ctrl 127.0.0.1:2811\n");
    // The address of the host line is appended as --endpoint after the line's own arguments, which
    // is why the grammar refuses an --endpoint written there. With a key folder, --keys and --as
    // follow, the latter with the line's name.
    EXPECT_EQ(launchArguments(w.declaredHosts[0]),
              (std::vector<std::string>{"--load", "halmir", "--endpoint", "127.0.0.1:2810"}));
    EXPECT_EQ(launchArguments(w.declaredHosts[0], "/k"),
              (std::vector<std::string>{"--load", "halmir", "--endpoint", "127.0.0.1:2810",
                                        "--keys", "/k", "--as", "sim"}));
}

TEST(HostKeys, AHostToStartWithoutItsKeyIsOneSentence) {
    const keys_test::TempFolder folder;
    const std::string dir = folder.path();
    // The authority has to exist before a key can be issued. Only sim gets one at first, so dls is
    // the single host to start that lacks its key.
    keys::initAuthority(dir);
    keys::issue(dir, "sim", keys::Role::Host);
    const Wiring w = parsed(
        "host sim 127.0.0.1:2810 run comphost\n"
        "host ctrl 127.0.0.1:2811\n"  // not started here: needs no key
        "host dls 127.0.0.1:2813 run comphost\n");
    std::string error;
    EXPECT_FALSE(hostKeysPresent(w.declaredHosts, dir, &error));
    // Position 0 means that the sentence opens with the host's name. It also has to give the
    // command that would issue the key.
    EXPECT_EQ(error.find("host dls has no usable key in " + dir), 0u) << error;
    EXPECT_NE(error.find("compctl keys issue " + dir + " dls --role host"), std::string::npos)
        << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // After issuing the key the same call succeeds, so the folder is looked at anew each time and
    // an operator can simply try again.
    keys::issue(dir, "dls", keys::Role::Host);
    EXPECT_TRUE(hostKeysPresent(w.declaredHosts, dir, &error)) << error;
}

TEST(Backoff, DoublesFromATenthOfASecondUpToFive) {
    // The wait is 0.1 s doubled for each start after the first: start 6 gives 0.1 * 32 = 3.2.
    // Start 7 would give 6.4 and is cut to 5.0, and start 50 shows that the limit still holds
    // after many doublings.
    const std::pair<int, double> cases[] = {{1, 0.1}, {2, 0.2}, {3, 0.4},
                                            {6, 3.2}, {7, 5.0}, {50, 5.0}};
    for (const auto& [starts, wait] : cases)
        EXPECT_DOUBLE_EQ(backoffSeconds(starts), wait) << starts;
}

// These have to be the addresses in the host lines of LOOP, because snapshots and observations are
// looked up by them.
const std::string SIM = "127.0.0.1:2810", CTRL = "127.0.0.1:2811", DLS = "127.0.0.1:2813";

// The restore tests name steps by their line here, counted from 1 at `host sim`: loads are 4 to 6,
// creates 7 to 9, settings 10 and 11, connections 12 to 16 and the activation 17. A line put in
// between shifts those numbers. brisko0 has a setting and connections but no create line.
const char* const LOOP = R"(host sim 127.0.0.1:2810 run comphost
host ctrl 127.0.0.1:2811 run briskoComp
host dls 127.0.0.1:2813 run comphost
load sim/halmir
load sim/kelda
load dls/solver
create sim/halmir as halmir0
create sim/kelda as kelda0
create dls/solver as solver0
set-tool sim/kelda0 1 0 0 0 1 0 0 0 1 0 0 0.1
set-param ctrl/brisko0 2 150 200
connect sim/halmir0.th dls/solver0.th
connect sim/halmir0.th sim/kelda0.th
connect sim/kelda0.frame ctrl/brisko0.cur_frm
connect ctrl/brisko0.vel dls/solver0.vel
connect dls/solver0.joint_vel sim/halmir0.vel
activate sim/halmir0 sim/kelda0
)";

// Fills in only type, state and peers. The other fields keep their defaults, so a component built
// here counts as one whose settings were not read until a test sets settingsRead.
ComponentSnapshot component(const std::string& type, const std::string& state,
                            std::map<std::string, std::vector<std::string>> peers = {}) {
    return {type, state, std::move(peers)};
}

// The loop as it runs when everything is in place; brisko0 and solver0 made
// active by the operator.
SystemSnapshot wholeLoop() {
    SystemSnapshot s;
    s[SIM].factories = {"halmir", "kelda"};
    // Connections are listed under the output port they leave from. A peer on the same host is
    // given by its bare name, one on another host with the corbaloc address in front, and the
    // comparison has to match both forms with the wiring's connect lines.
    s[SIM].components["halmir0"] =
        component("halmir", "active", {{"th", {"kelda0.th", "corbaloc::" + DLS + "/solver0.th"}}});
    s[SIM].components["kelda0"] =
        component("kelda", "active", {{"frame", {"corbaloc::" + CTRL + "/brisko0.cur_frm"}}});
    s[CTRL].components["brisko0"] =
        component("brisko", "active", {{"vel", {"corbaloc::" + DLS + "/solver0.vel"}}});
    s[DLS].factories = {"solver"};
    s[DLS].components["solver0"] =
        component("solver", "active", {{"joint_vel", {"corbaloc::" + SIM + "/halmir0.vel"}}});
    return s;
}

// The first field says whether the host answered; the last holds the reason when it did not, which
// the comparison repeats in its finding.
Observations allAnswer() {
    return {{SIM, {true, "a", ""}}, {CTRL, {true, "b", ""}}, {DLS, {true, "c", ""}}};
}

// Keeps the order of the findings, so a test can ask which difference comes first, and drops those
// that only report that something is as declared.
std::vector<std::string> differing(const std::vector<Finding>& findings) {
    std::vector<std::string> subjects;
    for (const auto& f : findings)
        if (f.differs) subjects.push_back(f.subject + ": " + f.actual);
    return subjects;
}

TEST(DeclaredAgainstActual, NothingDiffersWhenTheLoopRunsAndSettingsNotReadNeverDo) {
    const DeclaredState d = declaredState(parsed(LOOP), "127.0.0.1:2810");
    // Only the three create lines count as components: brisko0 is mentioned by a setting and by
    // connections, but the file does not create it.
    EXPECT_EQ(d.components.size(), 3u);
    EXPECT_EQ(d.connections.size(), 5u);
    EXPECT_EQ(d.settings.size(), 2u);
    const auto findings = compareDeclared(d, wholeLoop(), allAnswer());
    EXPECT_TRUE(differing(findings).empty());
    const auto setting = std::find_if(findings.begin(), findings.end(), [](const Finding& f) {
        return f.kind == Finding::Kind::Setting;
    });
    ASSERT_NE(setting, findings.end());
    // A setting that could not be read still gets a finding, so the operator sees that it was not
    // checked. It is not marked as differing, or a sound system would look as if it had lost
    // state.
    EXPECT_EQ(setting->actual, "set at start-up, not read back");
    EXPECT_TRUE(hostsThatLostState(findings).empty());
}

// Settings read back: equal to what the file sets, as the component keeps
// it (the solver's task frame without its position), is no difference; the
// last of a verb given twice is the one compared.
TEST(DeclaredAgainstActual, SettingsAreComparedAsTheComponentReadsThemBack) {
    // Adds a second and a third set-param for brisko0 to the one in LOOP. The last repeats the
    // first, so the comparison holds only if 1 1 1 is replaced by what follows it. The three count
    // as one setting, which makes four with the tool, the task frame and the rate.
    const std::string text = std::string(LOOP) +
                             "set-param ctrl/brisko0 1 1 1\n"
                             "set-param ctrl/brisko0 2 150 200\n"
                             "solver-task-frame dls/solver0 0 1 0 -1 0 0 0 0 1 5 6 7\n"
                             "rate dls/solver0 50\n";
    const DeclaredState d = declaredState(parsed(text), "127.0.0.1:2810");
    EXPECT_EQ(d.settings.size(), 4u);
    SystemSnapshot s = wholeLoop();
    auto& kelda = s[SIM].components["kelda0"];
    kelda.settingsRead = true;
    kelda.settings[Verb::SetTool] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.1};
    auto& brisko = s[CTRL].components["brisko0"];
    brisko.settingsRead = true;
    brisko.settings[Verb::SetParam] = {2, 150, 200};
    auto& solver = s[DLS].components["solver0"];
    solver.settingsRead = true;
    // The file sets the position 5 6 7, and the component reads back zeros there. Only the nine
    // rotation numbers can be compared for this verb.
    solver.settings[Verb::SolverTaskFrame] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0};
    // The rate has a field of its own and is not among the settings stored by verb.
    solver.rateHz = 50;
    const auto findings = compareDeclared(d, s, allAnswer());
    EXPECT_TRUE(differing(findings).empty()) << differing(findings)[0];
    // An unread setting would also pass the check above, so each one has to say that it was read
    // back.
    for (const auto& f : findings) {
        if (f.kind == Finding::Kind::Setting) {
            EXPECT_EQ(f.actual, "reads back as set") << f.subject;
        }
    }

    // The references still point into s, so the second comparison sees these changes. The tool is
    // off by about 1e-16 and still counts: values are compared exactly, and the message prints
    // enough digits to show the difference.
    solver.rateHz = 100;
    kelda.settings[Verb::SetTool][11] = 0.1000000000000001;
    EXPECT_EQ(
        differing(compareDeclared(d, s, allAnswer())),
        (std::vector<std::string>{
            "set-tool " + SIM + "/kelda0: reads back 1 0 0 0 1 0 0 0 1 0 0 0.1000000000000001",
            "rate " + DLS + "/solver0: rate 100 Hz"}));
}

TEST(DeclaredAgainstActual, EachLossIsADifferenceOfTheHostThatHadIt) {
    const DeclaredState d = declaredState(parsed(LOOP), "127.0.0.1:2810");
    // Each row breaks one thing in an otherwise whole loop and names the host to blame. A
    // connection belongs to the host of its output port, so the lost brisko0.vel is blamed on the
    // control host and not on the solver's.
    const struct {
        const char* what;
        std::function<void(SystemSnapshot&, Observations&)> change;
        std::string lostOn;  // "": no host lost anything (a silent host is not "lost")
        std::string difference;
    } cases[] = {
        {"a component deleted",
         [](SystemSnapshot& s, Observations&) { s[DLS].components.erase("solver0"); }, DLS,
         DLS + "/solver0 (solver): missing"},
        {"another type in its place",
         [](SystemSnapshot& s, Observations&) { s[SIM].components["kelda0"].type = "umbrin"; }, SIM,
         "is a umbrin"},
        {"an outgoing connection gone",
         [](SystemSnapshot& s, Observations&) { s[CTRL].components["brisko0"].peers.clear(); },
         CTRL, CTRL + "/brisko0.vel -> " + DLS + "/solver0.vel: not connected"},
        {"a declared activation undone",
         [](SystemSnapshot& s, Observations&) { s[SIM].components["kelda0"].state = "inactive"; },
         SIM, SIM + "/kelda0 active: inactive"},
        {"a module missing", [](SystemSnapshot& s, Observations&) { s[DLS].factories.clear(); },
         DLS, "module solver on " + DLS + ": not loaded"},
        {"a host silent",
         [](SystemSnapshot& s, Observations& o) {
             // A silent host is missing from the snapshot and is also marked as not answering. The
             // mark tells it from a host that answers but is empty, which would have lost its
             // state.
             s.erase(CTRL);
             o[CTRL] = {false, "", "connection refused"};
         },
         "", "ctrl " + CTRL + ": does not answer: connection refused"},
        // Its restore makes the connection: the simulator's host lost nothing.
        {"a setting that reads back different",
         [](SystemSnapshot& s, Observations&) {
             auto& brisko = s[CTRL].components["brisko0"];
             // Without this flag the value below would be ignored as a setting that was not read,
             // and nothing would differ.
             brisko.settingsRead = true;
             brisko.settings[Verb::SetParam] = {1, 200, 200};
         },
         CTRL, "set-param " + CTRL + "/brisko0: reads back 1 200 200"},
        {"a setting of a component that is gone",
         [](SystemSnapshot& s, Observations&) { s[SIM].components.erase("kelda0"); }, SIM,
         SIM + "/kelda0 (kelda): missing"},
        {"a connection into a silent host not made yet",
         [](SystemSnapshot& s, Observations& o) {
             // The connection from kelda0 is really gone, but its other end is on the silent host.
             // It must not make the simulator's host look as if it had lost state, because it
             // cannot be made again until that host answers.
             s[SIM].components["kelda0"].peers.erase("frame");
             s.erase(CTRL);
             o[CTRL] = {false, "", "connection refused"};
         },
         "", "ctrl " + CTRL + ": does not answer: connection refused"},
    };
    for (const auto& c : cases) {
        // Fresh copies for each row, so that one loss does not carry over into the next.
        SystemSnapshot s = wholeLoop();
        Observations o = allAnswer();
        c.change(s, o);
        const auto findings = compareDeclared(d, s, o);
        const auto diffs = differing(findings);
        ASSERT_FALSE(diffs.empty()) << c.what;
        // Only the first difference is compared: the loss itself has to come before anything that
        // follows from it.
        EXPECT_NE(diffs[0].find(c.difference), std::string::npos) << c.what << ": " << diffs[0];
        const std::set<std::string> lost = hostsThatLostState(findings);
        // The whole set is compared, so a loss must not be blamed on a second host. With solver0
        // deleted, brisko0 on the control host still lists its connection to it, and only the
        // solver's host is named.
        EXPECT_EQ(lost,
                  c.lostOn.empty() ? std::set<std::string>{} : std::set<std::string>{c.lostOn})
            << c.what;
    }
}

// Gives the wiring lines that the plan runs again, in the plan's order. Steps of other kinds are
// left out.
std::vector<std::string> runLines(const RestorePlan& plan) {
    std::vector<std::string> lines;
    for (const auto& p : plan.steps)
        if (p.kind == PlannedStep::Kind::Run) lines.push_back(std::to_string(p.line));
    return lines;
}

TEST(RestorePlan, RestartedSimulatorHostStopsTheArmRebuildsAndActivatesControlLast) {
    SystemSnapshot now = wholeLoop();
    now[SIM] = HostSnapshot{};  // came back empty
    const std::set<std::string> answering = {SIM, CTRL, DLS};
    // The file activates only halmir0 and kelda0. That brisko0 and solver0 were running is known
    // from this list alone.
    const std::vector<Address> wasActive = {
        {SIM, "halmir0", ""}, {SIM, "kelda0", ""}, {CTRL, "brisko0", ""}, {DLS, "solver0", ""}};
    // The third argument is the host to restore, and `true` says that its process is a new one, so
    // what the old process held has to be set up again.
    const RestorePlan plan = planRestore(parsed(LOOP), SIM, SIM, now, answering, true, wasActive);
    // The arm stops before anything else: frame control and solver held.
    EXPECT_EQ(plan.deactivate, (std::vector<Address>{{CTRL, "brisko0", ""}, {DLS, "solver0", ""}}));
    // Loads, creates and the setting of the simulator's host; connections out
    // of it; the one into it (solver0.joint_vel) lived on the solver's host.
    EXPECT_EQ(runLines(plan),
              (std::vector<std::string>{"4", "5", "7", "8", "10", "12", "13", "14"}));
    EXPECT_EQ(describeRestore(plan), "restored 2 components, 3 connections, 1 setting");
    EXPECT_EQ(plan.activateFirst,
              (std::vector<Address>{{SIM, "halmir0", ""}, {SIM, "kelda0", ""}}));
    // The outputs of the two components activated first. Control starts again only once they
    // deliver data, or it would act on positions that the restarted host has not sent yet.
    EXPECT_EQ(plan.waitFor,
              (std::vector<Address>{{SIM, "halmir0", "th"}, {SIM, "kelda0", "frame"}}));
    EXPECT_EQ(plan.activateLast,
              (std::vector<Address>{{CTRL, "brisko0", ""}, {DLS, "solver0", ""}}));
}

TEST(RestorePlan, SettingsAreRedoneOnlyForANewProcessOrComponent) {
    SystemSnapshot now = wholeLoop();
    now[CTRL].components["brisko0"].peers.clear();  // lost its connection, same process
    const std::set<std::string> answering = {SIM, CTRL, DLS};
    const RestorePlan same = planRestore(parsed(LOOP), SIM, CTRL, now, answering, false, {});
    EXPECT_EQ(runLines(same), (std::vector<std::string>{"15"}));
    EXPECT_EQ(describeRestore(same), "restored 0 components, 1 connection, 0 settings");
    const RestorePlan restarted = planRestore(parsed(LOOP), SIM, CTRL, now, answering, true, {});
    EXPECT_EQ(runLines(restarted), (std::vector<std::string>{"11", "15"}));
    // brisko0 is not the file's to activate, and nobody saw it active.
    EXPECT_TRUE(restarted.activateLast.empty());
    EXPECT_TRUE(restarted.waitFor.empty());
    // Seen active before, but the new process has not made it yet: named, so
    // the restore waits for it.
    now[CTRL].components.erase("brisko0");
    const RestorePlan early =
        planRestore(parsed(LOOP), SIM, CTRL, now, answering, true, {{CTRL, "brisko0", ""}});
    EXPECT_EQ(early.absent, (std::vector<Address>{{CTRL, "brisko0", ""}}));
}

// A setting read back different is put back on the same process; one read
// back as set is left alone, even after a restart.
TEST(RestorePlan, ASettingThatReadsBackDifferentIsPutBackWithoutARestart) {
    SystemSnapshot now = wholeLoop();
    auto& brisko = now[CTRL].components["brisko0"];
    brisko.settingsRead = true;
    brisko.settings[Verb::SetParam] = {1, 200, 200};
    const std::set<std::string> answering = {SIM, CTRL, DLS};
    const RestorePlan changed = planRestore(parsed(LOOP), SIM, CTRL, now, answering, false, {});
    EXPECT_EQ(runLines(changed), (std::vector<std::string>{"11"}));
    EXPECT_EQ(describeRestore(changed), "restored 0 components, 0 connections, 1 setting");
    brisko.settings[Verb::SetParam] = {2, 150, 200};
    // Although the process counts as new, the setting reads back as declared and the connection is
    // in place, so there is nothing to run.
    const RestorePlan held = planRestore(parsed(LOOP), SIM, CTRL, now, answering, true, {});
    EXPECT_TRUE(runLines(held).empty());
}

TEST(RestorePlan, StepsReachingASilentHostWaitForThatHostsOwnRestore) {
    SystemSnapshot now = wholeLoop();
    now[SIM] = HostSnapshot{};
    now.erase(DLS);
    const RestorePlan plan =
        planRestore(parsed(LOOP), SIM, SIM, now, {SIM, CTRL}, true, {{CTRL, "brisko0", ""}});
    // No connection to the solver's host; brisko0 stopped and, once the
    // simulator and kinematics publish, active again.
    EXPECT_EQ(runLines(plan), (std::vector<std::string>{"4", "5", "7", "8", "10", "13", "14"}));
    EXPECT_EQ(plan.deactivate, (std::vector<Address>{{CTRL, "brisko0", ""}}));
    EXPECT_EQ(plan.activateLast, (std::vector<Address>{{CTRL, "brisko0", ""}}));
    EXPECT_EQ(plan.waitFor.size(), 2u);
}

// The supervisor's bookkeeping around restores, as it runs them: the plan
// keeps active the restored host's record and what is owed, then the record
// follows what the restore left.
RestorePlan restoreAsTheSupervisor(KeptActive& kept, const std::string& host,
                                   const SystemSnapshot& now) {
    std::set<std::string> answering;
    std::vector<Address> keep;
    for (const auto& [h, snapshot] : now) {
        answering.insert(h);
        const auto current = activeComponents(h, snapshot);
        // The restored host may show nothing active after a restart, so its whole record is used.
        // For the other hosts only what an earlier restore stopped and still owes is added; using
        // their full record would start again what the operator has stopped.
        const auto more = h == host ? kept.keptOn(h) : kept.owedOn(h);
        keep.insert(keep.end(), current.begin(), current.end());
        keep.insert(keep.end(), more.begin(), more.end());
    }
    const RestorePlan plan = planRestore(parsed(LOOP), SIM, host, now, answering, true, keep);
    // What the plan stops is noted as owed before the restore is marked as done. If a restore
    // fails between the two, the debt remains and a later one can pay it.
    kept.stopping(plan.deactivate);
    // The new record is worked out from the plan and the snapshot before it, not from another look
    // at the hosts.
    kept.restored(answering, activeAfterRestore(plan, now));
    return plan;
}

TEST(RestorePlan, RestartedSolverHostStopsNothingElseSoTheMoveGoesOn) {
    SystemSnapshot now = wholeLoop();
    // The solver's host answers again but holds nothing, while the simulator and frame control run
    // on unchanged.
    now[DLS] = HostSnapshot{};
    const std::vector<Address> wasActive = {
        {SIM, "halmir0", ""}, {SIM, "kelda0", ""}, {CTRL, "brisko0", ""}, {DLS, "solver0", ""}};
    const RestorePlan plan =
        planRestore(parsed(LOOP), SIM, DLS, now, {SIM, CTRL, DLS}, true, wasActive);
    // Frame control keeps its reference: neither stopped nor activated again.
    EXPECT_TRUE(plan.deactivate.empty());
    EXPECT_TRUE(plan.zeroVelocity.empty());
    // solver0 is here because it was seen active before; the file's activate line does not name
    // it.
    EXPECT_EQ(plan.activateLast, (std::vector<Address>{{DLS, "solver0", ""}}));
    EXPECT_EQ(plan.waitFor.size(), 2u);
}

TEST(KeptActive, WhatARestoreActivatedIsKeptWhenTheHostFailsBeforeTheNextLook) {
    KeptActive kept;
    // One look at the whole loop fills the record for every host before anything fails.
    for (const auto& [host, snapshot] : wholeLoop())
        kept.seen(host, activeComponents(host, snapshot));
    SystemSnapshot now = wholeLoop();
    now[DLS] = HostSnapshot{};  // restarted, empty
    // The restore is only planned and booked; `now` is not changed by it. The second call
    // therefore sees the same empty host, as if it had failed again at once.
    const RestorePlan first = restoreAsTheSupervisor(kept, DLS, now);
    EXPECT_EQ(first.activateLast, (std::vector<Address>{{DLS, "solver0", ""}}));
    // Empty again before any look at it: solver0 is still its to activate.
    const RestorePlan second = restoreAsTheSupervisor(kept, DLS, now);
    EXPECT_EQ(second.activateLast, first.activateLast);
    // Nothing active was seen on this host since it came back empty, so solver0 can be on record
    // only through what the restores left behind.
    EXPECT_EQ(kept.keptOn(DLS), (std::vector<Address>{{DLS, "solver0", ""}}));
}

TEST(KeptActive, StoppedForARestoreIsOwedUntilActiveAgainAnOperatorsStopIsFollowed) {
    const Address brisko{CTRL, "brisko0", ""};
    KeptActive kept;
    kept.seen(CTRL, {brisko});
    kept.stopping({brisko});  // the restore that stopped it failed
    // The component is seen inactive, which would normally drop it from the record. As the restore
    // itself stopped it, it stays both kept and owed.
    kept.seen(CTRL, {});
    EXPECT_EQ(kept.owedOn(CTRL), std::vector<Address>{brisko});
    EXPECT_EQ(kept.keptOn(CTRL), std::vector<Address>{brisko});
    EXPECT_TRUE(kept.owedOn(SIM).empty());
    // A restore that ends with brisko0 active clears the debt but leaves the record, so from here
    // on its state counts as the operator's choice again.
    kept.restored({CTRL}, {brisko});
    EXPECT_TRUE(kept.owedOn(CTRL).empty());
    EXPECT_EQ(kept.keptOn(CTRL), std::vector<Address>{brisko});
    // Deactivated by the operator, seen so: no longer kept.
    kept.seen(CTRL, {});
    EXPECT_TRUE(kept.keptOn(CTRL).empty());
}

TEST(RestorePlan, WhatItLeavesActiveIsTheActiveLessTheStoppedPlusTheActivated) {
    SystemSnapshot now = wholeLoop();
    now[SIM] = HostSnapshot{};
    // brisko0 is neither active now nor in the list passed to the plan, so the restore must not
    // bring it back.
    now[CTRL].components["brisko0"].state = "inactive";  // the operator's
    const RestorePlan plan =
        planRestore(parsed(LOOP), SIM, SIM, now, {SIM, CTRL, DLS}, true, {{DLS, "solver0", ""}});
    // halmir0 and kelda0 are absent from the snapshot and come in through the file's activation,
    // solver0 was active and ends active, and brisko0 stays out.
    EXPECT_EQ(
        activeAfterRestore(plan, now),
        (std::vector<Address>{{SIM, "halmir0", ""}, {SIM, "kelda0", ""}, {DLS, "solver0", ""}}));
}

}  // namespace
}  // namespace compctl
