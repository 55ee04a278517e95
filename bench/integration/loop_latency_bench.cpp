// End-to-end latency of the closed loop over three processes on this
// machine: the simulator and the kinematics, frame control, and the solver,
// each a host of its own, wired as tools/demo/loop.wiring says (applied from
// this process with compctl's library, the hosts moved by aliases). This process
// hosts a probe component whose in-port "joint_vel" is connected from
// solver0.joint_vel beside the connection to the simulator; every joint
// velocity carries the stamp of the angles it derives from (the monotonic
// clock, the same in every process here), so its latency is its arrival time
// minus that stamp.
// 1. The loop as it runs: the simulator publishes at 100 Hz, the arm first
//    brought out of its singular start pose, frame control tracking a
//    reference that moves slowly on a circle.
// 2. The same chain at 1 kHz: the simulator is deactivated and this process
//    publishes the angles (a slowly varying posture) to kelda0.th and
//    solver0.th itself. Does the chain hold the rate, and with what latency?
// Both print the median and p99 and the counters of every connection over
// the window. With --record, every out-port of the three hosts is recorded
// meanwhile (compctl's recorder in this process, into a sink that only
// counts): compare the latencies with a run without it; the recorder's CPU
// and what it took are printed at the end. With --view MODES, part 1 runs again
// beside `compctl view` once per mode (server alone; a protocol client on
// three ports; headless Chromium with the page plotting them, also with the
// 3D view hidden or only the plots shown), and the ratio of the latencies to
// those without is printed (goal <= 1.05) with the CPU of the view server and
// of its client; --page is --view page. --pin puts the hosts and this process
// on CPU 0 and the view and its client on CPU 1; --nice N nices the client. With --secure, both
// parts run again in a child process of this program where every process has keys (a throwaway keys
// folder: the hosts, this probe, all connections over mutual TLS), and the
// medians, p99 and their ratios with keys to without are printed (the keys
// are per process, so the run with keys cannot share this one's ORB). Runs a
// fixed time per part (--seconds S, default
// 10); the options of Google Benchmark that `./run bench` passes are ignored.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "../../tests/common/spawn.h"
#include "background_recording.h"
#include "command_line.h"
#include "compctl.h"
#include "fleet.h"
#include "keys.h"
#include "loop_hosts.h"
#include "loop_probe.h"
#include "loop_wiring.h"
#include "process_cpu.h"

namespace {

using Joints = LoopProbe::Joints;
using Frame = LoopProbe::Frame;
using Seconds = std::chrono::duration<double>;

// A posture well away from the straight-up start, which is singular.
const Joints HOME = {0.0, 0.6, 0.0, 1.3, 0.0, 0.8, 0.0};
const char* const PROBE = "looprobe0";

// What runs beside the loop in a view window, by mode: "server" (`compctl
// view` polling the hosts' graph, no client), "client" (a protocol client
// subscribed to three ports), "page" (headless Chromium with the page plotting
// them), "page-no3d" (the same with the 3D view hidden), "plots" (the page with
// only the plots shown).
const char* const VIEW_MODES[] = {"server", "client", "page", "page-no3d", "plots"};

struct Options {
    double seconds = 10.0;
    bool record = false;
    std::vector<std::string> viewModes;  // part 1 again beside the view, per mode (VIEW_MODES)
    bool pin = false;                    // the hosts on CPU 0, the view and its client on CPU 1
    int clientNice = 0;                  // the view's client niced by this much
    bool secure = false;                 // both parts again with keys, in a child process
    std::string keysDir;  // set in that child: every process runs with keys from here
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: loop_latency_bench [--seconds S] [--record] [--page] "
                 "[--view server,client,page,page-no3d,plots] [--pin] [--nice N] [--secure]\n");
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            options.seconds = std::atof(argv[++i]);
        } else if (arg == "--record") {
            options.record = true;
        } else if (arg == "--page") {
            options.viewModes.push_back("page");
        } else if (arg == "--view" && i + 1 < argc) {
            std::istringstream modes(argv[++i]);
            for (std::string mode; std::getline(modes, mode, ',');) {
                if (std::find(std::begin(VIEW_MODES), std::end(VIEW_MODES), mode) ==
                    std::end(VIEW_MODES))
                    usage();
                options.viewModes.push_back(mode);
            }
        } else if (arg == "--pin") {
            options.pin = true;
        } else if (arg == "--nice" && i + 1 < argc) {
            options.clientNice = std::atoi(argv[++i]);
        } else if (arg == "--secure") {
            options.secure = true;
        } else if (arg == "--keys-dir" && i + 1 < argc) {
            options.keysDir = argv[++i];
        } else if (arg.rfind("--benchmark", 0) != 0) {
            usage();
        }
    }
    if (!(options.seconds > 0)) options.seconds = 10.0;
    return options;
}

[[noreturn]] void fail(const std::string& why) {
    // Threads may be running: no static destructors. The hosts die with us.
    std::fprintf(stderr, "loop_latency_bench: %s\n", why.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

// Runs a compctl command in this process, on the manager's ORB.
void compctl(const std::vector<std::string>& args) {
    std::ostringstream output;
    if (compctl::runCompctl(RTC::Manager::instance()->getORB(), args, output, output) == 0) return;
    std::string words;
    for (const auto& a : args) words += " " + a;
    fail("compctl" + words + " failed: " + output.str());
}

// The loop's own wiring (loop.wiring as built), pointed at the hosts started
// here with host aliases, then this process's probe: angles and frame in (to
// bring the arm home and to place the reference), joint velocities in
// (measured), and out-ports for homing velocities, references and stand-in
// angles. Applied in this process, on the manager's ORB.
void applyBenchWiring(const LoopHosts& hosts, const std::string& benchAddress) {
    compctl::HostAliases aliases;
    for (const char* name : {"sim", "ctrl", "dls"}) aliases[name] = hosts.address(name);
    const std::string probe = std::string("bench/") + PROBE;
    const std::pair<std::string, std::string> connections[] = {
        {"sim/halmir0.th", probe + ".arm_th"},
        {"sim/kelda0.frame", probe + ".frame"},
        {"dls/solver0.joint_vel", probe + ".joint_vel"},
        {probe + ".vel", "sim/halmir0.vel"},
        {probe + ".ref", "ctrl/brisko0.ref_frm"},
        {probe + ".th", "sim/kelda0.th"},
        {probe + ".th", "dls/solver0.th"},
    };
    std::string text = loopWiringText();
    text += "host bench " + benchAddress + "\n";
    for (const auto& c : connections) text += "connect " + c.first + " " + c.second + "\n";
    text += "set-param ctrl/brisko0 2 150 200\n";
    compctl::Wiring wiring;
    std::string error;
    if (!compctl::parseWiring(text, "loop.wiring", aliases, &wiring, &error)) fail(error);
    const compctl::GlobalOptions defaults;
    compctl::Session session(RTC::Manager::instance()->getORB(), defaults.timeoutMs);
    std::ostringstream output;
    if (compctl::applyWiring(session, wiring, "loop.wiring", defaults.host, output, output) != 0)
        fail("compctl apply failed: " + output.str());
}

template <class Done>
bool pollUntil(Done done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + Seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Drives the simulator's joints to `target` with velocities proportional to
// the error (50 Hz, at most 0.5 rad/s), then stops them.
void bringToPosture(LoopProbe& probe, const Joints& target) {
    Joints th{};
    if (!pollUntil([&] { return probe.angles(&th); }, 10.0)) fail("no angles from the simulator");
    const auto deadline = std::chrono::steady_clock::now() + Seconds(30.0);
    for (;;) {
        probe.angles(&th);
        Joints vel{};
        double worst = 0;
        for (std::size_t k = 0; k < th.size(); ++k) {
            const double error = target[k] - th[k];
            worst = std::max(worst, std::fabs(error));
            vel[k] = std::clamp(2.0 * error, -0.5, 0.5);
        }
        if (worst < 0.005) break;
        if (std::chrono::steady_clock::now() > deadline) fail("the arm did not reach its posture");
        probe.publishVelocity(vel);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    probe.publishVelocity(Joints{});
}

// Runs `step(t)` every `period` on a thread of its own (t: seconds since
// start) until destroyed; a late tick is not made up for.
class Ticker {
  public:
    template <class Step>
    Ticker(double periodS, Step step)
        : m_thread([this, periodS, step] {
              const std::int64_t period = static_cast<std::int64_t>(periodS * 1e9);
              timespec start{};
              clock_gettime(CLOCK_MONOTONIC, &start);
              std::int64_t next = start.tv_sec * 1000000000LL + start.tv_nsec;
              const std::int64_t first = next;
              while (!m_stop.load()) {
                  step(static_cast<double>(next - first) / 1e9);
                  next += period;
                  timespec now{};
                  clock_gettime(CLOCK_MONOTONIC, &now);
                  const std::int64_t nowNs = now.tv_sec * 1000000000LL + now.tv_nsec;
                  if (nowNs > next + period) {
                      next = nowNs;
                      m_late.fetch_add(1);
                      continue;
                  }
                  const timespec wake{static_cast<time_t>(next / 1000000000),
                                      static_cast<long>(next % 1000000000)};
                  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
              }
          }) {}
    ~Ticker() {
        m_stop.store(true);
        m_thread.join();
    }
    std::uint64_t late() const { return m_late.load(); }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_late{0};
    std::thread m_thread;
};

struct Percentiles {
    std::size_t n = 0;
    double medianMs = 0, p99Ms = 0, maxMs = 0;
};

Percentiles percentiles(std::vector<double> ns) {
    Percentiles p;
    p.n = ns.size();
    if (ns.empty()) return p;
    std::sort(ns.begin(), ns.end());
    p.medianMs = ns[ns.size() / 2] / 1e6;
    p.p99Ms = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1e6;
    p.maxMs = ns.back() / 1e6;
    return p;
}

// The connection counters of every process of the benchmark.
class Counters {
  public:
    Counters(CORBA::ORB_ptr orb, const LoopHosts& hosts, const std::string& benchAddress)
        : m_orb(orb) {
        for (const char* name : {"sim", "ctrl", "dls"}) m_addresses[name] = hosts.address(name);
        m_addresses["bench"] = benchAddress;
    }
    std::vector<ConnectionCounts> read() const {
        std::vector<ConnectionCounts> all;
        for (const auto& host : m_addresses) {
            std::string error;
            const auto counts = readConnections(m_orb, host.first, host.second, &error);
            if (!error.empty()) fail(error);
            all.insert(all.end(), counts.begin(), counts.end());
        }
        return all;
    }
    std::string address(const std::string& name) const { return m_addresses.at(name); }
    // A peer's URL in the names of the wiring: "sim/kelda0.th".
    std::string shortPeer(const std::string& peer) const {
        for (const auto& host : m_addresses) {
            const std::string prefix = "corbaloc::" + host.second + "/";
            if (peer.compare(0, prefix.size(), prefix) == 0)
                return host.first + "/" + peer.substr(prefix.size());
        }
        return peer;
    }

  private:
    CORBA::ORB_ptr m_orb;
    std::map<std::string, std::string> m_addresses;
};

void printLatency(const char* what, const Percentiles& p) {
    std::printf("    latency %s: median %.3f ms   p99 %.3f ms   max %.3f ms   (%zu samples)\n",
                what, p.medianMs, p.p99Ms, p.maxMs, p.n);
}

void printConnections(const Counters& counters, const std::vector<ConnectionCounts>& window) {
    std::string policy;
    for (const ConnectionCounts& c : window)
        if (c.remote && policy.empty()) policy = c.policy;
    std::printf(
        "    connections over the window: delivered / failed / dropped (queue full); "
        "between processes: %s\n",
        policy.c_str());
    for (const ConnectionCounts& c : window) {
        const std::string from = c.host + "/" + c.outPort;
        if (c.peer.empty()) {
            if (c.dropped > 0)
                std::printf("      %-24s replaced %llu samples before they were sent\n",
                            from.c_str(), c.dropped);
            continue;
        }
        std::printf("      %-24s -> %-26s %7llu / %llu / %llu\n", from.c_str(),
                    counters.shortPeer(c.peer).c_str(), c.delivered, c.failed, c.dropped);
    }
}

// Records the probe's latencies over `seconds`, with the connection counters
// before and after.
struct Window {
    std::vector<double> latencyNs;
    std::vector<ConnectionCounts> connections;
    std::uint64_t angles = 0, jointVelocities = 0;
    double seconds = 0;
};

Window measure(LoopProbe& probe, const Counters& counters, double seconds, double rateHz) {
    Window w;
    const auto before = counters.read();
    const std::uint64_t angles0 = probe.angleSamples(), jointVel0 = probe.jointVelocities();
    const auto start = std::chrono::steady_clock::now();
    probe.startRecording(static_cast<std::size_t>(seconds * rateHz * 2) + 1000);
    std::this_thread::sleep_for(Seconds(seconds));
    w.latencyNs = probe.stopRecording();
    w.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    w.angles = probe.angleSamples() - angles0;
    w.jointVelocities = probe.jointVelocities() - jointVel0;
    w.connections = countsBetween(before, counters.read());
    return w;
}

void printWindow(const Counters& counters, const Window& w) {
    std::printf("    angles from the simulator      %7llu  (%.1f /s)\n",
                static_cast<unsigned long long>(w.angles), w.angles / w.seconds);
    std::printf("    joint velocities received      %7llu  (%.1f /s)\n",
                static_cast<unsigned long long>(w.jointVelocities), w.jointVelocities / w.seconds);
    printLatency("simulator stamp -> joint_vel here", percentiles(w.latencyNs));
    printConnections(counters, w.connections);
}

const char* viewModeWords(const std::string& mode) {
    if (mode == "server") return "`compctl view` polling the graph, no client";
    if (mode == "client") return "`compctl view` and a protocol client on 3 ports";
    if (mode == "page") return "the view's page open, plotting 3 ports";
    if (mode == "page-no3d") return "the view's page open, plotting 3 ports, the 3D view hidden";
    return "the view's page open, only its 3 plots shown";
}

// Where the processes run: with `pin`, the hosts and this process on CPU 0,
// the view server and its client on CPU 1; `clientNice` lowers the client's
// priority (0: as is).
struct Placement {
    bool pin = false;
    int clientNice = 0;
};

// Every thread of `pid` on `cpu`.
void pinProcess(pid_t pid, int cpu) {
    const std::string command =
        "taskset -a -p -c " + std::to_string(cpu) + " " + std::to_string(pid) + " >/dev/null";
    if (std::system(command.c_str()) != 0) fail("cannot pin process " + std::to_string(pid));
}

// The client's command line with the placement's taskset and nice in front.
std::pair<std::string, std::vector<std::string>> placed(const Placement& placement,
                                                        std::string program,
                                                        std::vector<std::string> args) {
    if (placement.clientNice != 0) {
        args.insert(args.begin(), {"-n", std::to_string(placement.clientNice), program});
        program = "/usr/bin/nice";
    }
    if (placement.pin) {
        args.insert(args.begin(), {"-c", "1", program});
        program = "/usr/bin/taskset";
    }
    return {program, args};
}

struct ViewWindow {
    Window window;
    double serverCpuS = 0, clientCpuS = 0;  // over the window
};

ViewWindow measureWithView(LoopProbe& probe, const LoopHosts& hosts, const Counters& counters,
                           double seconds, const std::string& mode, const Placement& placement) {
    probe::ChildHost view(ARMCTL_BIN_DIR "/compctl",
                          {"view", "--http", "127.0.0.1:0", "--host", hosts.address("sim"),
                           "--host", hosts.address("ctrl"), "--host", hosts.address("dls")},
                          probe::ChildHost::Start::Immediately,
                          probe::ChildHost::Capture::StdoutAndStderr);
    if (!view.waitFor("ws://", 20)) fail("compctl view did not start: " + view.output());
    if (placement.pin) pinProcess(view.pid(), 1);
    const std::string& said = view.output();
    auto urlAt = [&](const char* scheme) {
        const auto at = said.find(scheme);
        return said.substr(at, said.find_first_of(" )", at) - at);
    };
    const std::vector<std::string> topics = {"halmir0.th", "kelda0.frame", "solver0.joint_vel"};
    std::unique_ptr<probe::ChildHost> client;
    if (mode != "server") {
        const bool protocolOnly = mode == "client";
        std::vector<std::string> args = {
            std::string(ARMCTL_VIEW_JS) + (protocolOnly ? "/protocol_open.js" : "/page_open.js"),
            urlAt(protocolOnly ? "ws://" : "http://")};
        if (mode == "page-no3d") args.push_back("--hide-3d");
        if (mode == "plots") args.push_back("--plots-only");
        args.insert(args.end(), topics.begin(), topics.end());
        const auto command = placed(placement, ARMCTL_NODE, args);
        client = std::make_unique<probe::ChildHost>(command.first, command.second,
                                                    probe::ChildHost::Start::Immediately,
                                                    probe::ChildHost::Capture::StdoutAndStderr);
        if (!client->waitFor(protocolOnly ? "receiving" : "plotting", 60))
            fail("the view's client did not start: " + client->output());
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double server0 = cpuSecondsOfTree(view.pid());
    const double client0 = client ? cpuSecondsOfTree(client->pid()) : 0;
    ViewWindow v;
    v.window = measure(probe, counters, seconds, 100.0);
    v.serverCpuS = cpuSecondsOfTree(view.pid()) - server0;
    v.clientCpuS = client ? cpuSecondsOfTree(client->pid()) - client0 : 0;
    if (client) client->stop(SIGTERM);
    view.stop(SIGINT);
    return v;
}

// Part 1; its latencies (without the page).
Percentiles closedLoopAt100Hz(LoopProbe& probe, const LoopHosts& hosts, const Counters& counters,
                              double seconds, const std::vector<std::string>& viewModes,
                              const Placement& placement) {
    bringToPosture(probe, HOME);
    // The tool frame at rest there, after the stop has reached the simulator.
    const std::uint64_t framesAtRest = probe.frames();
    if (!pollUntil([&] { return probe.frames() >= framesAtRest + 5; }, 5.0))
        fail("no frames from the kinematics");
    Frame home{};
    probe.frame(&home);

    // A reference moving on a circle of 40 mm in the x-z plane, one turn in 8 s.
    Ticker reference(0.05, [&](double t) {
        Frame ref = home;
        const double w = 2 * M_PI / 8.0;
        ref[9] += 40.0 * (std::cos(w * t) - 1.0);
        ref[11] += 40.0 * std::sin(w * t);
        probe.publishReference(ref);
    });
    compctl({"--host", hosts.address("ctrl"), "activate", "brisko0"});
    compctl({"--host", hosts.address("dls"), "activate", "solver0"});
    if (!pollUntil([&] { return probe.jointVelocities() > 0; }, 10.0))
        fail("no joint velocities from the solver");
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const Window w = measure(probe, counters, seconds, 100.0);
    std::printf("[1] closed loop, the simulator publishing at 100 Hz, %.1f s\n", w.seconds);
    printWindow(counters, w);

    const Percentiles without = percentiles(w.latencyNs);
    for (const std::string& mode : viewModes) {
        const ViewWindow v = measureWithView(probe, hosts, counters, seconds, mode, placement);
        std::printf("[1v] the same with %s, %.1f s\n", viewModeWords(mode), v.window.seconds);
        printWindow(counters, v.window);
        const Percentiles with = percentiles(v.window.latencyNs);
        std::printf(
            "    the view server's CPU %.1f %% of one core, the client's (node%s) %.1f %%\n",
            100.0 * v.serverCpuS / v.window.seconds, mode == "client" ? "" : " and Chromium",
            100.0 * v.clientCpuS / v.window.seconds);
        std::printf("    %s / without: median %.3f, p99 %.3f (goal <= 1.05)\n", mode.c_str(),
                    with.medianMs / without.medianMs, with.p99Ms / without.p99Ms);
        std::fflush(stdout);
    }
    return without;
}

// Part 2; its latencies.
Percentiles chainAt1kHz(LoopProbe& probe, const LoopHosts& hosts, const Counters& counters,
                        double seconds) {
    // The chain alone: no simulator, and no frames to this process either.
    compctl({"--host", hosts.address("sim"), "deactivate", "halmir0"});
    compctl({"--host", hosts.address("sim"), "disconnect", "kelda0.frame",
             counters.address("bench") + "/" + PROBE + ".frame"});
    std::atomic<std::uint64_t> published{0}, refused{0};
    // The home posture with every joint swinging 0.05 rad, at 0.2 Hz.
    Ticker angles(0.001, [&](double t) {
        Joints th = HOME;
        for (std::size_t k = 0; k < th.size(); ++k)
            th[k] += 0.05 * std::sin(2 * M_PI * 0.2 * t + 0.7 * static_cast<double>(k));
        if (probe.publishAngles(th) == RTC::WriteStatus::OK)
            published.fetch_add(1);
        else
            refused.fetch_add(1);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const std::uint64_t published0 = published.load(), late0 = angles.late();
    const Window w = measure(probe, counters, seconds, 1000.0);
    const std::uint64_t sent = published.load() - published0;
    std::printf("[2] the chain at 1 kHz, this process publishing the angles, %.1f s\n", w.seconds);
    std::printf(
        "    angles published here          %7llu  (%.1f /s; %llu ticks late, %llu "
        "writes refused)\n",
        static_cast<unsigned long long>(sent), sent / w.seconds,
        static_cast<unsigned long long>(angles.late() - late0),
        static_cast<unsigned long long>(refused.load()));
    std::printf(
        "    joint velocities received      %7llu  (%.1f /s, %.1f %% of the angles)\n",
        static_cast<unsigned long long>(w.jointVelocities), w.jointVelocities / w.seconds,
        sent ? 100.0 * static_cast<double>(w.jointVelocities) / static_cast<double>(sent) : 0.0);
    printLatency("stamp here -> joint_vel here", percentiles(w.latencyNs));
    printConnections(counters, w.connections);
    return percentiles(w.latencyNs);
}

// A throwaway keys folder in a new folder under /tmp: the authority, the
// three hosts' keys and this probe's ("bench"). Its path.
std::string makeBenchKeys() {
    char folder[] = "/tmp/loop-bench-keys-XXXXXX";
    if (!mkdtemp(folder)) fail("cannot make a folder for the keys");
    const std::string dir = std::string(folder) + "/keys";
    try {
        keys::initAuthority(dir);
        for (const char* host : {"sim", "ctrl", "dls"}) keys::issue(dir, host, keys::Role::Host);
        keys::issue(dir, "bench", keys::Role::Operator);
    } catch (const std::exception& e) {
        fail(std::string("cannot make the keys: ") + e.what());
    }
    return dir;
}

// The medians and p99 of the latency lines a run printed, in order.
std::vector<Percentiles> latenciesPrinted(const std::string& output) {
    std::vector<Percentiles> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto median = line.find(": median ");
        const auto p99 = line.find("p99 ");
        if (line.find("    latency ") != 0 || median == std::string::npos ||
            p99 == std::string::npos)
            continue;
        Percentiles p;
        p.medianMs = std::atof(line.c_str() + median + 9);
        p.p99Ms = std::atof(line.c_str() + p99 + 4);
        found.push_back(p);
    }
    return found;
}

// Both parts again in a child process with keys; prints its output, then the
// latencies with keys against `without` (parts 1 and 2).
void compareWithKeys(const std::vector<Percentiles>& without, double seconds) {
    const std::string dir = makeBenchKeys();
    std::printf("\n[secure] both parts again, every process with keys from %s\n", dir.c_str());
    std::fflush(stdout);
    probe::Spawned child("/proc/self/exe",
                         {"--seconds", std::to_string(seconds), "--keys-dir", dir},
                         probe::Spawned::Read::Stdout);
    const int status = child.wait(4 * seconds + 120);
    std::fputs(child.out().c_str(), stdout);
    const std::string removed = dir.substr(0, dir.rfind('/'));
    if (std::system(("rm -rf '" + removed + "'").c_str()) != 0)
        std::fprintf(stderr, "loop_latency_bench: could not remove %s\n", removed.c_str());
    const std::vector<Percentiles> with = latenciesPrinted(child.out());
    if (status != 0 || with.size() != without.size())
        fail("the run with keys failed (status " + std::to_string(status) + ")");
    const char* parts[] = {"[1] closed loop at 100 Hz", "[2] chain at 1 kHz"};
    std::printf("[secure] latency with keys against without:\n");
    for (std::size_t i = 0; i < with.size(); ++i)
        std::printf(
            "    %-26s median %.3f / %.3f ms (ratio %.2f)   p99 %.3f / %.3f ms (ratio %.2f)\n",
            parts[i], with[i].medianMs, without[i].medianMs, with[i].medianMs / without[i].medianMs,
            with[i].p99Ms, without[i].p99Ms, with[i].p99Ms / without[i].p99Ms);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    std::vector<std::string> args = {"loop_latency_bench", "--endpoint", "127.0.0.1:0"};
    if (!options.keysDir.empty())
        args.insert(args.end(), {"--keys", options.keysDir, "--as", "bench"});
    std::vector<char*> managerArgv;
    for (auto& a : args) managerArgv.push_back(&a[0]);
    RTC::Manager* manager =
        RTC::Manager::init(static_cast<int>(managerArgv.size()), managerArgv.data());
    // Ctrl-C ends the process at once (the hosts die with it) instead of
    // tearing the probe down under the threads that use it.
    manager->setSignalHandler([](int sig) { std::_Exit(128 + sig); });
    manager->runManager(true);
    LoopProbe::registerFactory(manager);
    std::string error;
    auto* probe = dynamic_cast<LoopProbe*>(manager->createComponent("looprobe", &error));
    if (!probe) fail(error);
    probe->activate();
    const std::string benchUrl = manager->endpointUrl();
    const std::string benchAddress = benchUrl.substr(std::string("corbaloc::").size());
    std::vector<Percentiles> latencies;
    {
        LoopHosts hosts;
        if (!hosts.start(&error, options.keysDir)) fail(error);
        applyBenchWiring(hosts, benchAddress);
        std::printf("loop_latency_bench: sim %s, ctrl %s, dls %s, probe %s\n",
                    hosts.address("sim").c_str(), hosts.address("ctrl").c_str(),
                    hosts.address("dls").c_str(), benchAddress.c_str());

        const Counters counters(manager->getORB(), hosts, benchAddress);
        std::unique_ptr<BackgroundRecording> recording;
        if (options.record)
            recording = std::make_unique<BackgroundRecording>(
                manager->getORB(),
                std::vector<std::string>{hosts.address("sim"), hosts.address("ctrl"),
                                         hosts.address("dls")});
        Placement placement;
        placement.pin = options.pin;
        placement.clientNice = options.clientNice;
        if (placement.pin) {
            for (const pid_t pid : hosts.pids()) pinProcess(pid, 0);
            pinProcess(getpid(), 0);
        }
        latencies.push_back(closedLoopAt100Hz(*probe, hosts, counters, options.seconds,
                                              options.viewModes, placement));
        latencies.push_back(chainAt1kHz(*probe, hosts, counters, options.seconds));
        if (recording) {
            const double cpu = recording->cpuSeconds();
            const double wall = recording->wallSeconds();
            const compctl::RecordTotals t = recording->stop();
            std::printf(
                "[rec] every out-port of the three hosts recorded, %.1f s: %llu samples of %zu "
                "ports (%.0f /s), %llu dropped, %llu gaps; the recorder's CPU %.2f s (%.1f %% of "
                "one core)\n",
                wall, static_cast<unsigned long long>(t.samples), t.streams, t.samples / wall,
                static_cast<unsigned long long>(t.dropped), static_cast<unsigned long long>(t.gaps),
                cpu, 100.0 * cpu / wall);
        }
        std::fflush(stdout);
    }  // the hosts go here
    if (options.secure && options.keysDir.empty()) compareWithKeys(latencies, options.seconds);
    manager->shutdown();
    return 0;
}
