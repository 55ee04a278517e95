// Check 4: the closed loop over three host processes (simulator and
// kinematics, frame control, solver), wired by the demo's wiring file on
// ports of its own (host aliases), runs for minutes while the tool is sent
// back and forth. No process may grow in resident memory, threads or file
// descriptors between the first sample (after a minute) and the end. The
// compctl commands run in this process, on the manager's ORB.
#include <rtc/RTC.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "../tests/common/host.h"
#include "checks.h"
#include "compctl.h"
#include "process_stats.h"
#include "verdict.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

struct LoopHost {
    const char* name;      // as in the wiring file
    const char* program;   // in the build's bin folder
    const char* endpoint;  // where it listens here
};
const LoopHost HOSTS[] = {{"sim", "comphost", "127.0.0.1:2960"},
                          {"ctrl", "briskoComp", "127.0.0.1:2961"},
                          {"dls", "comphost", "127.0.0.1:2962"}};
constexpr long RSS_NOISE_KB = 1024;
constexpr long COUNT_NOISE = 2;  // threads or descriptors of a connection closing late
constexpr auto MOVE_PERIOD = std::chrono::seconds(20);
// The stats are read this long after the last command, so that what the
// command's calls leave on a host has settled.
constexpr auto SETTLE = std::chrono::seconds(10);

std::string program(const char* name) { return std::string(ARMCTL_BIN_DIR "/") + name; }

// Runs a compctl command in this process; true if it succeeded. Its output
// goes to *output.
bool compctl(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::ostringstream text;
    const int status = compctl::runCompctl(RTC::Manager::instance()->getORB(), args, text, text);
    if (output) *output = text.str();
    if (status != 0) std::printf("       compctl failed (%d): %s", status, text.str().c_str());
    return status == 0;
}

// apply or stop --file with the demo's wiring, its hosts moved to HOSTS'
// endpoints.
std::vector<std::string> withLoopWiring(std::vector<std::string> words) {
    words.push_back(ARMCTL_SOURCE_DIR "/tools/demo/loop.wiring");
    for (const LoopHost& h : HOSTS)
        words.insert(words.end(), {"--host-alias", std::string(h.name) + "=" + h.endpoint});
    return words;
}

std::vector<std::string> at(const char* endpoint, std::vector<std::string> args) {
    args.insert(args.begin(), {"--host", endpoint});
    return args;
}

// Samples halmir0's "vel" in-port took: the solver's output, so the count
// grows only while the whole loop runs. -1 if the listing has none.
long long velocitiesTaken() {
    std::string listing;
    if (!compctl(at(HOSTS[0].endpoint, {"list"}), &listing)) return -1;
    std::istringstream lines(listing.substr(listing.find("halmir0")));
    std::string line;
    while (std::getline(lines, line)) {
        const auto port = line.find("in  vel"), count = line.find("accepted ");
        if (port != std::string::npos && count != std::string::npos)
            return std::stoll(line.substr(count + 9));
    }
    return -1;
}

// Moves the arm away from the straight-up start pose, where the solver's
// Jacobian is singular: joint velocities for one second, then none.
bool leaveSingularPose() {
    const char* vel = "halmir0.vel";
    if (!compctl(at(HOSTS[0].endpoint, {"write", vel, "0", "0.6", "0", "1.3", "0", "0.8", "0"})))
        return false;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return compctl(at(HOSTS[0].endpoint, {"write", vel, "0", "0", "0", "0", "0", "0", "0"}));
}

// A reference `dz` mm above the tool's current frame.
bool moveBy(double dz) {
    return compctl(at(HOSTS[1].endpoint,
                      {"ref", "brisko0.ref_frm", "--xyz", "30", "0", std::to_string(dz),
                       "--relative", "--from", std::string(HOSTS[0].endpoint) + "/kelda0.frame"}));
}

bool startLoop() {
    return compctl(withLoopWiring({"apply"})) && leaveSingularPose() &&
           compctl(at(HOSTS[1].endpoint, {"set-param", "brisko0", "2", "150", "200"})) &&
           moveBy(-50) && compctl(at(HOSTS[1].endpoint, {"activate", "brisko0"})) &&
           compctl(at(HOSTS[2].endpoint, {"activate", "solver0"}));
}

std::vector<ProcessStats> statsOf(const std::vector<std::unique_ptr<probe::ChildHost>>& hosts) {
    std::vector<ProcessStats> stats;
    for (const auto& h : hosts) stats.push_back(readProcessStats(h->pid()));
    return stats;
}

}  // namespace

bool runLoop(const SoakOptions& options) {
    Verdict verdict(format("4. the three-process loop for %lld s",
                           static_cast<long long>(options.loopTime().count())));
    std::vector<std::unique_ptr<probe::ChildHost>> hosts;
    for (const LoopHost& h : HOSTS) {
        hosts.push_back(std::make_unique<probe::ChildHost>(
            program(h.program), std::vector<std::string>{"--endpoint", h.endpoint}));
        if (!verdict.expect(!hosts.back()->url().empty(),
                            format("%s up at %s", h.name, h.endpoint))) {
            verdict.note(hosts.back()->output());
            return verdict.finish();
        }
    }
    if (!verdict.expect(startLoop(), "loop wired and running")) return verdict.finish();

    // Moves every MOVE_PERIOD, stats once at `firstAt` and at the end, each
    // at least SETTLE after a move.
    const auto start = Clock::now(), end = start + options.loopTime();
    const auto firstAt =
        start + std::min<Clock::duration>(std::chrono::seconds(60), options.loopTime() / 3);
    auto nextMove = start + SETTLE;
    std::vector<ProcessStats> first;
    long long velFirst = -1;
    int moves = 0, failedMoves = 0;
    double dz = 50;
    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (first.empty() && now >= firstAt) {
            first = statsOf(hosts);
            velFirst = velocitiesTaken();
        }
        if (now >= nextMove && end - now > SETTLE && (!first.empty() || firstAt - now > SETTLE)) {
            failedMoves += moveBy(dz) ? 0 : 1;
            ++moves;
            dz = -dz;
            nextMove = now + MOVE_PERIOD;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (first.empty()) {
        verdict.expect(false, "the loop ended before its first stats were taken");
        return verdict.finish();
    }
    const std::vector<ProcessStats> last = statsOf(hosts);
    const long long velLast = velocitiesTaken();

    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const ProcessStats& a = first[i];
        const ProcessStats& b = last[i];
        verdict.expect(a.valid() && b.valid() && b.rssKb - a.rssKb <= RSS_NOISE_KB &&
                           b.threads - a.threads <= COUNT_NOISE && b.fds - a.fds <= COUNT_NOISE,
                       format("%-4s (%s): %s -> %s", HOSTS[i].name, HOSTS[i].program,
                              a.text().c_str(), b.text().c_str()));
    }
    const double seconds =
        std::chrono::duration<double>(options.loopTime() - (firstAt - start)).count();
    verdict.expect(
        velFirst >= 0 && velLast - velFirst > static_cast<long long>(10 * seconds),
        format("loop closed throughout: halmir0.vel took %lld samples in the last "
               "%.0f s (%.1f/s); %d moves, %d refused",
               velLast - velFirst, seconds, (velLast - velFirst) / seconds, moves, failedMoves));
    verdict.expect(failedMoves == 0, "every move accepted");
    return verdict.finish();
}

}  // namespace soak
