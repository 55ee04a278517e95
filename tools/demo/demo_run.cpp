/*
 * Takes the arm through one demo and reports on it. runDemo sets the driver component's phase and
 * polls until the component has changed it, first for homing and then for the sequence of
 * references. The run lambda returns early on an interruption and throws on a failure; after
 * either, control goes on to loop.stop() and the report, so the arm is stopped and the trace so
 * far is written. The exit status starts at 0 and is set to 1 by whichever step fails.
 */
#include "demo_run.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

#include "frame_moves.h"
#include "report.h"

namespace {

// The posture the arm is brought to from the singular straight-up start.
const DemoDriver::Joints HOME = {0.0, 0.6, 0.0, 1.3, 0.0, 0.8, 0.0};

// Planner settings, set through the frame-control service.
constexpr double GAIN = 2.0;          // 1/s
constexpr double MAX_VEL = 150.0;     // mm/s
// At this weight the 0.35 rad in the default references corresponds to 70 mm.
constexpr double ROT_WEIGHT = 200.0;  // mm/rad, also the solver's length scale

// The condition is tested before the interruption and the deadline, so one that already holds
// succeeds in either case.
bool waitFor(const std::function<bool()>& done, double seconds,
             const std::atomic<bool>& interrupted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (interrupted || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Makes only the last folder of the path: for a/b/c.csv it makes a/b, and only if a exists. The
// result of mkdir is ignored because the folder is often there already.
void makeParentDir(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

// Each offset and rotation is applied to the measured home frame, not to the previous reference,
// so all zeros means home.
std::vector<RelativeReference> defaultReferences() {
    return {{"translation", {100, -60, -80}, {0, 0, 0}},
            {"translation+rotation", {-60, 80, 40}, {0.0, 0.35, 0.25}},
            {"back home", {0, 0, 0}, {0, 0, 0}}};
}

int runDemo(DemoLoop& loop, const DemoSettings& settings, const std::atomic<bool>& interrupted) {
    DemoDriver& driver = loop.driver();
    const std::vector<RelativeReference>& relatives = settings.references;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    int status = 0;
    // Stands in for the measured angles in the summary if the run ends before homing does.
    DemoDriver::Joints homeAngles = HOME;
    // Runs the demo up to its end or an interruption; throws on a failure.
    auto run = [&] {
        loop.prepare();
        loop.startMeasuring();

        std::printf("armdemo: homing from the straight-up pose\n");
        std::fflush(stdout);
        driver.startHoming(HOME);
        // Homing is decided on joint angles alone, so it may end before a frame has arrived; the
        // targets below need a real one.
        if (!waitFor(
                [&] { return driver.phase() == DemoDriver::Phase::Idle && driver.haveFrame(); },
                15.0, interrupted)) {
            if (interrupted) return;
            throw std::runtime_error("homing did not finish");
        }
        std::printf("armdemo: at home after %.2f s\n", elapsed());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the frame settle
        // The pose actually reached, not the commanded one, is the base for the targets and for
        // the solver's rest posture.
        const FRAME home = driver.currentFrame();
        homeAngles = driver.currentAngles();

        loop.planner()->set_param(GAIN, MAX_VEL, ROT_WEIGHT);
        std::printf(
            "armdemo: ComFrmCtrl.set_param(gain %.1f /s, max_vel %.0f mm/s, rot_weight %.0f "
            "mm/rad)\n",
            GAIN, MAX_VEL, ROT_WEIGHT);
        // The solver gets the same rotation weight as the planner, so a change of the constant
        // reaches both.
        loop.solver()->set_param(1e-3, 40.0, 1.5, ROT_WEIGHT);
        Joints rest;
        for (int k = 0; k < 7; ++k) rest[k] = homeAngles[k];
        loop.solver()->set_rest(rest, 1.0);

        std::vector<DemoDriver::Target> targets;
        for (const auto& r : relatives)
            targets.push_back({r.name, movedFrom(home, r.offset, r.rotation)});
        // Activated only now, because during homing the driver commands the joint velocities
        // itself, and before the driver sends its first reference.
        loop.startControl();
        driver.startSequence(targets);
        // The driver gives up on a reference after 20 s, so 25 s for each leaves room for it to
        // finish by itself. The result is not needed: a missed reference shows in the results.
        waitFor([&] { return driver.phase() == DemoDriver::Phase::Done; }, 25.0 * targets.size(),
                interrupted);
    };
    try {
        run();
        if (interrupted) std::printf("\narmdemo: interrupted\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "armdemo: %s\n", e.what());
        status = 1;
    } catch (const CORBA::Exception& e) {
        std::fprintf(stderr, "armdemo: service call failed: %s\n", e._name());
        status = 1;
    }

    // Stop the arm now: frame control off, then the simulator's velocities zeroed.
    if (!loop.stop()) status = 1;

    // Stopped before the sequence began: every reference is listed as not sent.
    std::vector<DemoDriver::Result> results = driver.results();
    if (results.empty())
        for (const auto& r : relatives) results.push_back(DemoDriver::Result{r.name});
    // Needs at least one reference in the settings, since back() on an empty vector is undefined.
    const RelativeReference& last = relatives.back();
    // Only the offset decides whether the last reference counts as home; it must also have been
    // reached.
    const bool backHome = last.offset[0] == 0 && last.offset[1] == 0 && last.offset[2] == 0 &&
                          results.back().reached();
    std::fputs(formatSummary(results, homeAngles, driver.currentAngles(), backHome).c_str(),
               stdout);
    std::printf("total %.1f s\n", elapsed());

    makeParentDir(settings.csvPath);
    makeParentDir(settings.pngPath);
    std::string error;
    const std::vector<DemoDriver::Row> trace = driver.trace();
    // The plot is drawn from the CSV file, so that comes first. A failed plot is only reported,
    // while a failed CSV also sets the status.
    if (writeCsv(settings.csvPath, trace, results, &error)) {
        std::printf("trace: %s\n", settings.csvPath.c_str());
        if (trace.empty())
            std::printf("plot:  none, nothing was traced\n");
        else if (drawPlot(settings.csvPath, settings.pngPath, &error))
            std::printf("plot:  %s\n", settings.pngPath.c_str());
        else
            std::fprintf(stderr, "armdemo: %s\n", error.c_str());
    } else {
        std::fprintf(stderr, "armdemo: %s\n", error.c_str());
        status = 1;
    }
    // After an interruption, references not reached are expected and leave the status alone.
    for (const auto& r : results)
        if (!r.reached() && !interrupted) status = 1;
    std::fflush(stdout);
    return status;
}
