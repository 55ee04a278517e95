// The closed loop over three host processes (simulator and kinematics, frame
// control, solver), wired and driven with compctl's commands as an operator
// would give them (run in this process, on its ORB): apply the wiring file,
// home the arm, move the tool; then each process is killed and brought back,
// and the loop moves the tool again. Hosts listen on fixed ports below the
// kernel's ephemeral range, so a restarted host gets its port back; the
// wiring file's hosts are moved there with host aliases; the cases run one
// at a time.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "../common/host.h"
#include "compctl.h"
#include "operations.h"
#include "owned_orb.h"

namespace {

const std::string BIN = ARMCTL_BIN_DIR;
const std::string SIM = "127.0.0.1:2930";
const std::string CTRL = "127.0.0.1:2931";
const std::string DLS = "127.0.0.1:2932";

// The ORB of this program, which the commands borrow.
class OrbForCommands : public ::testing::Environment {
  public:
    void SetUp() override { s_orb = std::make_unique<compctl::OwnedOrb>(); }
    void TearDown() override { s_orb.reset(); }
    static CORBA::ORB_ptr orb() { return s_orb->get(); }

  private:
    static inline std::unique_ptr<compctl::OwnedOrb> s_orb;
};
const auto* const orbEnvironment = ::testing::AddGlobalTestEnvironment(new OrbForCommands);

using Joints = std::array<double, 7>;
using Position = std::array<double, 3>;

// Out of the singular straight-up pose: the demo's home posture.
constexpr Joints HOME = {0.0, 0.6, 0.0, 1.3, 0.0, 0.8, 0.0};

// A compctl command's exit status and what it printed.
struct Outcome {
    int status;
    std::string out, err;
};

Outcome compctl(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = compctl::runCompctl(OrbForCommands::orb(), args, out, err);
    return {status, out.str(), err.str()};
}

// Runs compctl and expects exit 0.
std::string compctlOk(const std::vector<std::string>& args) {
    const Outcome r = compctl(args);
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(r.status, 0) << line << "\n" << r.out << r.err;
    return r.out;
}

// tools/demo/loop.wiring with its hosts moved to the test's ports: the words
// after FILE in apply and stop --file.
const std::vector<std::string> LOOP_WIRING = {ARMCTL_LOOP_WIRING, "--host-alias", "sim=" + SIM,
                                              "--host-alias",     "ctrl=" + CTRL, "--host-alias",
                                              "dls=" + DLS};

std::vector<std::string> withLoopWiring(std::vector<std::string> words) {
    words.insert(words.end(), LOOP_WIRING.begin(), LOOP_WIRING.end());
    return words;
}

// `compctl echo` of one out-port on a thread of its own until stop(), its
// output readable meanwhile.
class Echo {
  public:
    Echo(const std::string& host, const std::string& instance, const std::string& port)
        : m_thread([this, address = compctl::Address{host, instance, port}] { run(address); }) {}
    ~Echo() { stop(); }
    Echo(const Echo&) = delete;
    Echo& operator=(const Echo&) = delete;

    // Whether `text` appeared (followed by a space or the end of the line)
    // within `seconds`.
    bool waitFor(const std::string& text, double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            const std::string now = output();
            const auto at = now.find(text);
            if (at != std::string::npos &&
                now.find_first_of(" \n", at + text.size()) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    std::string output() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_output;
    }
    // Interrupts it and waits for its end: 0 if it ended without a failure.
    int stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_status;
    }

  private:
    // An output stream whose text the test thread may read meanwhile.
    class Text : public std::streambuf {
      public:
        explicit Text(Echo& echo) : m_echo(echo) {}

      protected:
        int overflow(int c) override {
            if (c == traits_type::eof()) return traits_type::not_eof(c);
            const char ch = static_cast<char>(c);
            xsputn(&ch, 1);
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            const std::lock_guard<std::mutex> lock(m_echo.m_mutex);
            m_echo.m_output.append(s, static_cast<std::size_t>(n));
            return n;
        }

      private:
        Echo& m_echo;
    };

    void run(const compctl::Address& port) {
        Text text(*this);
        std::ostream out(&text);
        try {
            compctl::Session session(OrbForCommands::orb(), 2000);
            compctl::echoPort(session, port, 0, out, m_stop);
            m_status = 0;
        } catch (const compctl::Failure& f) {
            out << "compctl: " << f.what() << "\n";
        }
    }

    std::mutex m_mutex;
    std::string m_output;  // under m_mutex
    std::atomic<bool> m_stop{false};
    int m_status = 1;
    std::thread m_thread;
};

// The values of the first sample `echo` shows of `port` on `host`.
std::vector<double> sampleOf(const std::string& host, const std::string& port) {
    const std::string out = compctlOk({"--host", host, "echo", port, "--count", "1"});
    std::vector<double> values;
    const auto colon = out.find("s:");
    if (colon == std::string::npos) return values;
    std::istringstream words(out.substr(colon + 2));
    for (double v; words >> v;) values.push_back(v);
    return values;
}

Position toolPosition() {
    const std::vector<double> f = sampleOf(SIM, "kelda0.frame");
    if (f.size() < 12) {
        ADD_FAILURE() << "no frame from kelda0";
        return {NAN, NAN, NAN};
    }
    return {f[9], f[10], f[11]};
}

double distance(const Position& a, const Position& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// The line of `list` holding `at` and the lines below it indented deeper: a
// port with its connections, or a connection with its counters.
std::string blockAt(const std::string& list, std::size_t at) {
    if (at == std::string::npos) return "";
    const auto begin = list.rfind('\n', at) + 1;  // npos + 1 == 0
    const auto indent = list.find_first_not_of(' ', begin) - begin;
    auto end = list.find('\n', at);
    while (end != std::string::npos && end + 1 < list.size() &&
           list.find_first_not_of(' ', end + 1) - (end + 1) > indent)
        end = list.find('\n', end + 1);
    return list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// What `compctl list` prints for the connection to `peer`.
std::string connectionBlock(const std::string& list, const std::string& peer) {
    return blockAt(list, list.find("-> " + peer + " "));
}

// What `compctl list` prints for the first port named `port`.
std::string portBlock(const std::string& list, const std::string& port) {
    const auto in = list.find("    in  " + port + "  ");
    return blockAt(list, in != std::string::npos ? in : list.find("    out " + port + "  "));
}

// The number after `word` in `text` (from `from` on), or -1.
long numberAfter(const std::string& text, const std::string& word, std::size_t from = 0) {
    const auto at = text.find(word, from);
    if (at == std::string::npos) return -1;
    return std::stol(text.substr(at + word.size()));
}

// Samples accepted by the in-port `port` on `host` (named once there), or -1.
long accepted(const std::string& host, const std::string& port) {
    return numberAfter(portBlock(compctlOk({"--host", host, "list"}), port), "accepted ");
}

// Polls `done` every 20 ms until it holds or `seconds` have passed.
template <class Done>
bool pollUntil(Done done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class LoopAcrossProcesses : public ::testing::Test {
  protected:
    enum Which { Sim, Ctrl, Dls };

    void SetUp() override {
        for (Which w : {Sim, Ctrl, Dls}) startHost(w);
    }

    void startHost(Which w) {
        static const struct {
            const char* program;
            const std::string* endpoint;
        } hosts[] = {{"comphost", &SIM}, {"briskoComp", &CTRL}, {"comphost", &DLS}};
        m_hosts[w] = std::make_unique<probe::ChildHost>(
            BIN + "/" + hosts[w].program,
            std::vector<std::string>{"--endpoint", *hosts[w].endpoint});
        ASSERT_EQ(m_hosts[w]->url(), "corbaloc::" + *hosts[w].endpoint) << m_hosts[w]->output();
    }
    void killHost(Which w) { EXPECT_EQ(m_hosts[w]->stop(SIGKILL), -1); }

    Outcome apply() { return compctl(withLoopWiring({"apply"})); }

    // Drives the joints to HOME with velocities written through compctl (a
    // proportional step per reading of the angles), then zeroes them.
    void home() {
        double worst = 0;
        const bool there = pollUntil(
            [&] {
                const std::vector<double> th = sampleOf(SIM, "halmir0.th");
                if (th.size() != 7) return false;
                worst = 0;
                std::vector<std::string> write = {"--host", SIM, "write", "halmir0.vel"};
                for (int k = 0; k < 7; ++k) {
                    const double e = HOME[k] - th[k];
                    worst = std::max(worst, std::fabs(e));
                    write.push_back(std::to_string(std::max(-1.5, std::min(1.5, 3.0 * e))));
                }
                if (worst < 0.05) return true;
                compctlOk(write);
                return false;
            },
            20.0);
        compctlOk({"--host", SIM, "write", "halmir0.vel", "0", "0", "0", "0", "0", "0", "0"});
        ASSERT_TRUE(there) << "joints still " << worst << " rad from home";
    }

    // Frame control and the solver running: parameters, then activation
    // (frame control holds the tool where it is until a reference comes).
    void startControl() {
        compctlOk({"--host", CTRL, "set-param", "brisko0", "2", "150", "200"});
        compctlOk({"--host", DLS, "activate", "solver0"});
        compctlOk({"--host", CTRL, "activate", "brisko0"});
    }

    // Sets a reference `offset` mm from the tool's position and waits until
    // the tool is within 1 mm of it (the planner's tolerance) and frame
    // control reports it reached.
    void moveToolBy(const Position& offset) {
        const Position from = toolPosition();
        const Position target = {from[0] + offset[0], from[1] + offset[1], from[2] + offset[2]};
        // Frame control's reach state, watched from before the reference on.
        Echo state(CTRL, "brisko0", "state");
        ASSERT_TRUE(pollUntil(
            [&] {
                return portBlock(compctlOk({"--host", CTRL, "list"}), "state")
                           .find("-> subscription") != std::string::npos;
            },
            10.0));
        compctlOk({"--host", CTRL, "ref", "brisko0.ref_frm", "--xyz", std::to_string(offset[0]),
                   std::to_string(offset[1]), std::to_string(offset[2]), "--relative", "--from",
                   SIM + "/kelda0.frame"});
        Position at{};
        EXPECT_TRUE(pollUntil(
            [&] {
                at = toolPosition();
                return distance(at, target) < 1.0;
            },
            20.0))
            << "tool at " << at[0] << " " << at[1] << " " << at[2] << ", reference " << target[0]
            << " " << target[1] << " " << target[2];
        // Announced not reached for the new reference, then reached.
        EXPECT_TRUE(state.waitFor("s: 1", 10.0)) << state.output();
        EXPECT_NE(state.output().find("s: 0\n"), std::string::npos) << state.output();
        EXPECT_LT(state.output().find("s: 0\n"), state.output().find("s: 1\n")) << state.output();
        // Interrupted, echo ends its subscription before it returns.
        EXPECT_EQ(state.stop(), 0) << state.output();
        EXPECT_EQ(portBlock(compctlOk({"--host", CTRL, "list"}), "state").find("-> subscription"),
                  std::string::npos);
    }

    // The operator's way back after a restart: stop the arm, put the wiring
    // back, start control again.
    void recover() {
        compctlOk(withLoopWiring({"stop", "--file"}));
        const Outcome r = apply();
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        m_lastApply = r.out;
    }

    // Whether the last `apply` found `out` still connected to `in` (the
    // connection lived through the peer's restart and was not made again).
    bool keptConnection(const std::string& out, const std::string& in) const {
        return m_lastApply.find("skipped: " + out + " is connected to " + in + "\n") !=
               std::string::npos;
    }

    std::unique_ptr<probe::ChildHost> m_hosts[3];
    std::string m_lastApply;
};

TEST_F(LoopAcrossProcesses, MovesTheToolAndComesBackFromEachHostsRestart) {
    // Wiring, and wiring again: the second time nothing is left to do.
    const Outcome first = apply();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("create done"), std::string::npos) << first.out;
    const Outcome again = apply();
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find(" done"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("skipped: kelda0.frame is connected to corbaloc::" + CTRL +
                             "/brisko0.cur_frm"),
              std::string::npos)
        << again.out;

    home();
    startControl();
    moveToolBy({50, 0, -50});

    // Frame control's process dies: the others keep running and show the
    // failing connection into it.
    killHost(Ctrl);
    const std::string intoCtrl = "corbaloc::" + CTRL + "/brisko0.cur_frm";
    std::string block;
    EXPECT_TRUE(pollUntil(
        [&] {
            block = connectionBlock(compctlOk({"--host", SIM, "list"}), intoCtrl);
            return numberAfter(block, "failed ") > 0 &&
                   block.find("last error: ") != std::string::npos;
        },
        10.0))
        << block;
    EXPECT_NE(compctlOk({"--host", DLS, "list"}).find("solver0 (solver)  active"),
              std::string::npos);

    // Back on its port, it receives the frames again without any command.
    startHost(Ctrl);
    long before = -1;
    EXPECT_TRUE(pollUntil(
        [&] {
            const long now = accepted(CTRL, "cur_frm");
            if (before > 0 && now > before) return true;
            before = now;
            return false;
        },
        10.0));
    // Its own outgoing connection went with it: the wiring puts it back.
    recover();
    EXPECT_NE(m_lastApply.find("connect done"), std::string::npos) << m_lastApply;
    EXPECT_TRUE(keptConnection("kelda0.frame", intoCtrl)) << m_lastApply;
    startControl();
    moveToolBy({-40, 30, 20});

    // The simulator's process dies: it comes back empty; the wiring creates
    // its components again, the arm straight up, while frame control (still
    // active) holds the reference it had.
    killHost(Sim);
    startHost(Sim);
    EXPECT_NE(compctlOk({"--host", CTRL, "list"}).find("brisko0 (brisko)  active"),
              std::string::npos);
    recover();
    EXPECT_NE(m_lastApply.find("create done"), std::string::npos) << m_lastApply;
    EXPECT_TRUE(keptConnection("solver0.joint_vel", "corbaloc::" + SIM + "/halmir0.vel"))
        << m_lastApply;
    const std::vector<double> straightUp = sampleOf(SIM, "halmir0.th");
    EXPECT_EQ(straightUp, std::vector<double>(7, 0.0));
    home();
    startControl();
    moveToolBy({30, -30, 30});

    // The solver's process dies: the wiring creates the solver again.
    killHost(Dls);
    startHost(Dls);
    EXPECT_NE(compctlOk({"--host", DLS, "list"}).find("0 components"), std::string::npos);
    EXPECT_NE(compctlOk({"--host", CTRL, "list"}).find("brisko0 (brisko)  active"),
              std::string::npos);
    recover();
    EXPECT_NE(m_lastApply.find("create done"), std::string::npos) << m_lastApply;
    const std::pair<const char*, const char*> intoSolver[] = {{"halmir0.th", "solver0.th"},
                                                              {"kelda0.jacob", "solver0.jacob"}};
    for (const auto& c : intoSolver)
        EXPECT_TRUE(keptConnection(c.first, "corbaloc::" + DLS + "/" + c.second)) << m_lastApply;
    startControl();
    moveToolBy({0, 40, -30});
}

TEST_F(LoopAcrossProcesses, RefusedCommandsSayWhyAndChangeNothing) {
    ASSERT_EQ(apply().status, 0);
    // The simulator still, so nothing else writes into kelda0.th.
    compctlOk({"--host", SIM, "deactivate", "halmir0"});
    const long acceptedBefore = accepted(SIM, "th");
    const struct {
        std::vector<std::string> args;
        std::string why;  // expected in the one line on stderr
    } cases[] = {
        {{"--host", SIM, "write", "kelda0.th", "1", "2"}, "refused the sample: it is too short"},
        {{"--host", SIM, "write", "kelda0.th", "1", "2", "3", "nan", "5", "6", "7"},
         "'nan' is not a finite number"},
        {{"--host", SIM, "write", "kelda0.nope", "1"}, "kelda0.nope at " + SIM + " does not exist"},
        {{"--host", SIM, "connect", "kelda0.nope", CTRL + "/brisko0.cur_frm"},
         "unknown out-port \"kelda0.nope\""},
        {{"--host", CTRL, "connect", "brisko0.state", SIM + "/halmir0.vel"},
         "the sample types differ"},
        {{"--host", SIM, "load", "/tmp/x.so"}, "'/tmp/x.so' is a path"},
    };
    for (const auto& c : cases) {
        const Outcome r = compctl(c.args);
        EXPECT_GT(r.status, 0) << c.why;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err.rfind("compctl: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
    EXPECT_EQ(accepted(SIM, "th"), acceptedBefore);
    EXPECT_EQ(portBlock(compctlOk({"--host", CTRL, "list"}), "state").find("->"),
              std::string::npos);
    // A good sample is counted where the bad ones were not.
    compctlOk({"--host", SIM, "write", "kelda0.th", "0", "0", "0", "0", "0", "0", "0"});
    EXPECT_EQ(accepted(SIM, "th"), acceptedBefore + 1);
}

}  // namespace
