// How fast the supervisor (`compctl up`) puts the three-process loop back
// together after a host is killed while the arm moves.
//
// The loop runs as a wiring file lays it out (the simulator and kinematics,
// frame control, the solver: each a host the supervisor starts, on ports of
// their own), with frame control and the solver declared active. The arm is
// sent back and forth between two references; during each move one host is
// killed with SIGKILL, in turn each kind, `--kills` times per kind (20). Per
// kind the benchmark prints the median and p99 of:
//   - kill -> first joint command taken by the simulator again (its "vel"
//     in-port counts a sample),
//   - host answering again -> that first joint command (the part the
//     supervisor's restore costs),
//   - kill -> `compctl status FILE` reporting no difference;
// and checks that every reference is still reached (frame control forgets its
// reference with its process, and holds the pose it finds after the
// simulator's restart, so after those the reference is sent again, as an
// operator would) and that no joint velocity above the solver's
// limit was ever sent to the simulator. The options of Google Benchmark that
// `./run bench` passes are ignored.
#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <Remote.hh>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/common/spawn.h"
#include "compctl.h"
#include "operations.h"
#include "owned_orb.h"
#include "session.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr unsigned long CALL_TIMEOUT_MS = 500;
constexpr double MAX_JOINT_VEL = 1.5;     // the solver's default limit, rad/s
constexpr double REACHED_MM = 2.0;        // a reference counts as reached within this
constexpr double REACH_TIMEOUT_S = 30.0;  // per reference
constexpr double RESTORE_TIMEOUT_S = 20.0;

struct Options {
    int kills = 20;
    int basePort = 3810;
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kills" && i + 1 < argc) {
            options.kills = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--base-port" && i + 1 < argc) {
            options.basePort = std::atoi(argv[++i]);
        } else if (arg.rfind("--benchmark", 0) != 0) {
            std::fprintf(stderr, "usage: restore_bench [--kills N] [--base-port P]\n");
            std::exit(2);
        }
    }
    return options;
}

struct HostKind {
    std::string name;     // the wiring file's host alias
    std::string address;  // 127.0.0.1:PORT
    std::string program;
    std::string what;  // what runs there, for the report
};

std::vector<HostKind> hostKinds(int basePort) {
    const auto at = [&](int offset) { return "127.0.0.1:" + std::to_string(basePort + offset); };
    return {{"sim", at(0), "comphost", "simulator + kinematics"},
            {"ctrl", at(1), "briskoComp", "frame control"},
            {"dls", at(3), "comphost", "solver"}};
}

// The loop of tools/demo/loop.wiring on the benchmark's own ports, with frame
// control and the solver declared active.
std::string wiringText(const std::vector<HostKind>& hosts) {
    std::ostringstream text;
    for (const auto& h : hosts)
        text << "host " << h.name << " " << h.address << " run " << h.program << "\n";
    text << "load sim/halmir\nload sim/kelda\nload dls/solver\n"
            "create sim/halmir as halmir0\ncreate sim/kelda as kelda0\n"
            "create dls/solver as solver0\n"
            "connect sim/halmir0.th dls/solver0.th\n"
            "connect sim/halmir0.th sim/kelda0.th\n"
            "connect sim/kelda0.frame ctrl/brisko0.cur_frm\n"
            "connect sim/kelda0.jacob dls/solver0.jacob\n"
            "connect ctrl/brisko0.vel dls/solver0.vel\n"
            "connect dls/solver0.joint_vel sim/halmir0.vel\n"
            "activate sim/halmir0 sim/kelda0\n"
            "activate ctrl/brisko0 dls/solver0\n";
    return text.str();
}

[[noreturn]] void fail(const std::string& why);

// Everything that must go when the benchmark ends: the supervisor (a child)
// and the hosts it started, which live in sessions of their own.
struct Cleanup {
    std::string file;
    std::vector<HostKind> hosts;
    std::unique_ptr<probe::Spawned> supervisor;
};
Cleanup* g_cleanup = nullptr;

// The pids of processes whose command line holds `--endpoint ADDRESS`.
std::vector<pid_t> pidsListeningAt(const std::string& address) {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> words;
        std::istringstream split(cmdline);
        for (std::string w; std::getline(split, w, '\0');) words.push_back(w);
        for (size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i] == "--endpoint" && words[i + 1] == address &&
                words[0].find("compctl") == std::string::npos)
                pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

void killEverything() {
    if (!g_cleanup) return;
    g_cleanup->supervisor.reset();  // SIGKILL, reaped
    for (const auto& h : g_cleanup->hosts)
        for (pid_t pid : pidsListeningAt(h.address)) kill(pid, SIGKILL);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "restore_bench: %s\n", why.c_str());
    std::fflush(stdout);
    killEverything();
    std::_Exit(1);
}

double since(Clock::time_point t) { return Seconds(Clock::now() - t).count(); }

// Reads the loop through the hosts' control objects, each call bounded.
class Loop {
  public:
    Loop(CORBA::ORB_ptr orb, const std::vector<HostKind>& hosts) : m_orb(orb), m_hosts(hosts) {}

    const std::string& address(const std::string& name) const {
        for (const auto& h : m_hosts)
            if (h.name == name) return h.address;
        fail("no host " + name);
    }

    bool answers(const std::string& name) {
        try {
            compctl::Session session(m_orb, CALL_TIMEOUT_MS);
            RTC::Control_ptr control = session.control(address(name));
            session.call("", [&] { control->list(); });
            return true;
        } catch (...) {
            return false;
        }
    }

    // Samples halmir0's "vel" in-port has taken; -1 if it cannot be read.
    long long commandsTaken() {
        try {
            compctl::Session session(m_orb, CALL_TIMEOUT_MS);
            RTC::Control_ptr control = session.control(address("sim"));
            RTC::ComponentStateSeq_var list = session.call("", [&] { return control->list(); });
            for (CORBA::ULong i = 0; i < list->length(); ++i) {
                if (std::string(list[i].name.in()) != "halmir0") continue;
                for (CORBA::ULong p = 0; p < list[i].ports.length(); ++p)
                    if (std::string(list[i].ports[p].name.in()) == "vel")
                        return static_cast<long long>(list[i].ports[p].accepted);
            }
        } catch (...) {
        }
        return -1;
    }

    // The newest sample of an out-port ("sim/kelda0.frame"), empty if none.
    std::vector<double> newest(const std::string& host, const std::string& port) {
        try {
            compctl::Session session(m_orb, CALL_TIMEOUT_MS);
            RTC::Control_ptr control = session.control(address(host));
            const CORBA::ULong id =
                session.call("", [&] { return control->subscribe(port.c_str(), 1); });
            CORBA::ULongLong dropped = 0;
            RTC::PulledSampleSeq_var samples =
                session.call("", [&] { return control->pull(id, 300, dropped); });
            compctl::unsubscribeQuietly(control, id);
            if (samples->length() == 0) return {};
            const RTC::DoubleSeq& v = samples[samples->length() - 1].values;
            return std::vector<double>(v.get_buffer(), v.get_buffer() + v.length());
        } catch (...) {
            return {};
        }
    }

    bool write(const std::string& port, const std::vector<double>& values) {
        std::vector<std::string> args{"write", port};
        for (double v : values) args.push_back(std::to_string(v));
        std::ostringstream out;
        return compctl::runCompctl(m_orb, args, out, out) == 0;
    }

    bool statusClean(const std::string& file) {
        std::ostringstream out;
        return compctl::runCompctl(m_orb, {"--timeout", "500", "status", file}, out, out) == 0;
    }

  private:
    CORBA::ORB_ptr m_orb;
    std::vector<HostKind> m_hosts;
};

// Watches the joint velocities the solver sends to the simulator, through a
// subscription renewed whenever the solver's host comes back.
class JointSpeedWatch {
  public:
    JointSpeedWatch(CORBA::ORB_ptr orb, std::string dlsAddress)
        : m_orb(orb), m_address(std::move(dlsAddress)), m_thread([this] { run(); }) {}
    ~JointSpeedWatch() {
        m_stop = true;
        m_thread.join();
    }
    double maxSeen() const { return m_max.load(); }
    unsigned long long samples() const { return m_samples.load(); }

  private:
    void run() {
        while (!m_stop) {
            try {
                compctl::Session session(m_orb, CALL_TIMEOUT_MS);
                RTC::Control_ptr control = session.control(m_address);
                omniORB::setClientCallTimeout(control, CALL_TIMEOUT_MS + 200);
                const CORBA::ULong id =
                    session.call("", [&] { return control->subscribe("solver0.joint_vel", 256); });
                while (!m_stop) {
                    CORBA::ULongLong dropped = 0;
                    RTC::PulledSampleSeq_var got =
                        session.call("", [&] { return control->pull(id, 100, dropped); });
                    for (CORBA::ULong i = 0; i < got->length(); ++i) {
                        ++m_samples;
                        for (CORBA::ULong j = 0; j < got[i].values.length(); ++j) {
                            const double v = std::fabs(got[i].values[j]);
                            if (v > m_max.load()) m_max.store(v);
                        }
                    }
                }
                compctl::unsubscribeQuietly(control, id);
            } catch (...) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }

    CORBA::ORB_ptr m_orb;
    std::string m_address;
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_max{0.0};
    std::atomic<unsigned long long> m_samples{0};
    std::thread m_thread;
};

double positionErrorMm(const std::vector<double>& frame, const std::vector<double>& ref) {
    if (frame.size() < 12 || ref.size() < 12) return INFINITY;
    const double dx = frame[9] - ref[9], dy = frame[10] - ref[10], dz = frame[11] - ref[11];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

struct Figures {
    std::vector<double> killToCommand, answerToCommand, killToStatus;
    int references = 0, reached = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(std::ceil(p * v.size())) - 1;
    return v[std::min(i, v.size() - 1)];
}

// Waits until the tool is within REACHED_MM of `ref`.
bool reach(Loop& loop, const std::vector<double>& ref) {
    const auto start = Clock::now();
    while (since(start) < REACH_TIMEOUT_S) {
        if (positionErrorMm(loop.newest("sim", "kelda0.frame"), ref) < REACHED_MM) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    const std::vector<HostKind> hosts = hostKinds(options.basePort);

    char dirTemplate[] = "/tmp/restore_bench.XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) fail("cannot make a temporary folder");
    Cleanup cleanup{std::string(dir) + "/loop.wiring", hosts, nullptr};
    g_cleanup = &cleanup;
    std::ofstream(cleanup.file) << wiringText(hosts);

    for (const auto& h : hosts)
        if (!pidsListeningAt(h.address).empty())
            fail("a host already runs at " + h.address + "; stop it first");

    compctl::OwnedOrb orb(CALL_TIMEOUT_MS);
    Loop loop(orb.get(), hosts);
    cleanup.supervisor = std::make_unique<probe::Spawned>(
        std::string(ARMCTL_BIN_DIR) + "/compctl",
        std::vector<std::string>{"up", cleanup.file, "--log-dir", std::string(dir) + "/logs"},
        probe::Spawned::Read::Merged);

    // Up and clean: every host answers and the status shows no difference.
    {
        const auto start = Clock::now();
        while (!loop.statusClean(cleanup.file)) {
            if (since(start) > RESTORE_TIMEOUT_S)
                fail("the loop did not come up; the supervisor said:\n" +
                     cleanup.supervisor->out());
            cleanup.supervisor->read(100);
        }
    }
    std::printf("restore_bench: the loop is up under compctl up (%s)\n", cleanup.file.c_str());

    const std::vector<double> start = loop.newest("sim", "kelda0.frame");
    if (start.size() < 12) fail("kelda0.frame publishes nothing");
    // Two references 100 mm apart along x, the rotation of the start frame.
    std::vector<double> refs[2] = {start, start};
    refs[0][9] += 50.0;
    refs[1][9] -= 50.0;

    JointSpeedWatch watch(orb.get(), loop.address("dls"));
    std::map<std::string, Figures> figures;
    int move = 0;
    for (int round = 0; round < options.kills; ++round) {
        for (const auto& kind : hosts) {
            Figures& f = figures[kind.name];
            const std::vector<double>& ref = refs[move++ % 2];
            if (!loop.write(loop.address("ctrl") + "/brisko0.ref_frm", ref))
                fail("cannot send a reference to frame control");
            // Kill mid-move: a while after the reference, varied per round.
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + 37 * (round % 8)));

            const std::vector<pid_t> pids = pidsListeningAt(kind.address);
            if (pids.empty()) fail("no process runs at " + kind.address);
            const long long takenBefore = loop.commandsTaken();
            const auto killed = Clock::now();
            for (pid_t pid : pids) kill(pid, SIGKILL);
            // Joint commands in flight at the kill may still land: settle.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            long long baseline = kind.name == "sim" ? 0 : loop.commandsTaken();
            if (baseline < 0) baseline = std::max(0LL, takenBefore);

            double answered = -1, commanded = -1, clean = -1;
            while (since(killed) < RESTORE_TIMEOUT_S && (answered < 0 || commanded < 0)) {
                if (answered < 0 && loop.answers(kind.name)) answered = since(killed);
                if (answered >= 0 && commanded < 0) {
                    const long long taken = loop.commandsTaken();
                    if (taken > baseline) commanded = since(killed);
                }
                cleanup.supervisor->read(2);
            }
            while (since(killed) < RESTORE_TIMEOUT_S && clean < 0) {
                if (loop.statusClean(cleanup.file)) clean = since(killed);
                cleanup.supervisor->read(20);
            }
            if (answered < 0 || commanded < 0 || clean < 0)
                fail(kind.name + " was not restored within " +
                     std::to_string(int(RESTORE_TIMEOUT_S)) + " s; the supervisor said:\n" +
                     cleanup.supervisor->out());
            f.killToCommand.push_back(commanded);
            f.answerToCommand.push_back(commanded - answered);
            f.killToStatus.push_back(clean);

            // Frame control came back without its reference (its own restart),
            // or holds the pose it found (a simulator restart stops the arm and
            // activates frame control again): send the reference again.
            if (kind.name == "ctrl" || kind.name == "sim")
                loop.write(loop.address("ctrl") + "/brisko0.ref_frm", ref);
            ++f.references;
            if (reach(loop, ref)) ++f.reached;
        }
        std::printf("restore_bench: round %d of %d done\n", round + 1, options.kills);
        std::fflush(stdout);
    }

    std::printf("\n%-8s %-24s %6s  %-22s %-22s %-22s %s\n", "host", "runs", "kills",
                "kill->command med/p99", "answer->command", "kill->status clean", "reached");
    for (const auto& kind : hosts) {
        const Figures& f = figures[kind.name];
        std::printf(
            "%-8s %-24s %6zu  %8.3f / %8.3f s   %8.3f / %8.3f s   %8.3f / %8.3f s   %d/%d\n",
            kind.name.c_str(), kind.what.c_str(), f.killToCommand.size(),
            percentile(f.killToCommand, 0.5), percentile(f.killToCommand, 0.99),
            percentile(f.answerToCommand, 0.5), percentile(f.answerToCommand, 0.99),
            percentile(f.killToStatus, 0.5), percentile(f.killToStatus, 0.99), f.reached,
            f.references);
    }
    std::printf(
        "largest joint velocity sent to the simulator: %.3f rad/s (limit %.1f) over %llu "
        "samples\n",
        watch.maxSeen(), MAX_JOINT_VEL, watch.samples());

    bool ok = watch.maxSeen() <= MAX_JOINT_VEL + 1e-9;
    for (const auto& [name, f] : figures) ok = ok && f.reached == f.references;

    std::ostringstream out;
    compctl::runCompctl(orb.get(), {"down", cleanup.file}, out, out);
    killEverything();
    g_cleanup = nullptr;
    return ok ? 0 : 1;
}
