// armdemo: the whole system in one process, closing the loop
//   simulator -> forward kinematics -> (transform) -> frame control -> solver -> simulator
// and moving the tool through references relative to its home frame.
#include <rtc/RTC.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <com_brisko.hh>
#include <com_ct.hh>
#include <com_solver.hh>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "brisko.h"
#include "driver.h"
#include "frame_payload.h"
#include "loop_wiring.h"
#include "lurix.h"
#include "reference_arg.h"
#include "report.h"

namespace {

const char* USAGE =
    "usage: armdemo [options] [runtime options]\n"
    "  --ref NAME:DX,DY,DZ[,RX,RY,RZ]  a reference relative to the home tool frame: offset in mm,\n"
    "                                  rotation vector in rad (repeatable; replaces the default\n"
    "                                  sequence; end with a zero offset to come back home;\n"
    "                                  offsets within +-10000 mm, rotations within +-1000 rad)\n"
    "  --via-transform                 put the coordinate transform into the loop, with a\n"
    "                                  transform of 30 deg about z and an offset\n"
    "  --csv PATH                      where the trace goes (default demo-out/trace.csv)\n"
    "  --plot PATH                     where the plot goes (default demo-out/demo.png)\n"
    "  --quiet                         no progress lines\n"
    "  --help                          this text\n"
    "Runtime options (--rate, --module-dir, --endpoint, -ORB...) go to the manager.\n";

// The posture the arm is brought to from the singular straight-up start.
const DemoDriver::Joints HOME = {0.0, 0.6, 0.0, 1.3, 0.0, 0.8, 0.0};

// Planner settings, set through the frame-control service.
constexpr double GAIN = 2.0;          // 1/s
constexpr double MAX_VEL = 150.0;     // mm/s
constexpr double ROT_WEIGHT = 200.0;  // mm/rad, also the solver's length scale

std::atomic<bool> g_interrupted{false};

RTC::RTObject_impl* create(RTC::Manager& m, const char* id) {
    RTC::RTObject_impl* rtc = m.createComponent(id);
    if (!rtc) {
        std::fprintf(stderr, "armdemo: cannot create %s\n", id);
        std::exit(1);
    }
    return rtc;
}

template <class T>
typename T::_ptr_type service(RTC::Manager& m, const RTC::RTObject_impl* rtc, const char* name) {
    CORBA::Object_var obj =
        m.getORB()->string_to_object(m.serviceUrl(rtc->instanceName(), name).c_str());
    return T::_narrow(obj);
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (g_interrupted || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<RelativeReference> relatives;
    bool viaTransform = false, quiet = false, haveEndpoint = false;
    std::string csvPath = "demo-out/trace.csv", pngPath = "demo-out/demo.png";
    std::vector<std::string> runtimeArgs = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "armdemo: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "--ref") {
            RelativeReference r;
            std::string error;
            if (!parseReference(value(), &r, &error)) {
                std::fprintf(stderr, "armdemo: --ref %s\n", error.c_str());
                return 2;
            }
            relatives.push_back(r);
        } else if (a == "--via-transform") {
            viaTransform = true;
        } else if (a == "--csv") {
            csvPath = value();
        } else if (a == "--plot") {
            pngPath = value();
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            if (a == "--endpoint") haveEndpoint = true;
            runtimeArgs.push_back(a);
        }
    }
    if (relatives.empty()) {
        relatives = {{"translation", {100, -60, -80}, {0, 0, 0}},
                     {"translation+rotation", {-60, 80, 40}, {0.0, 0.35, 0.25}},
                     {"back home", {0, 0, 0}, {0, 0, 0}}};
    }
    if (!haveEndpoint) runtimeArgs.insert(runtimeArgs.end(), {"--endpoint", "127.0.0.1:0"});
    std::vector<char*> rargv;
    for (auto& a : runtimeArgs) rargv.push_back(&a[0]);

    RTC::Manager* manager = RTC::Manager::init(static_cast<int>(rargv.size()), rargv.data());
    manager->setSignalHandler([](int) { g_interrupted = true; });
    manager->activateManager();
    manager->runManager(true);
    RTC::Manager& m = *manager;

    // Components: modules by name, frame control and the driver linked in.
    for (const char* module : {"halmir", "kelda", "umbrin", "solver"}) {
        std::string error;
        if (!m.load(module, &error)) {
            std::fprintf(stderr, "armdemo: %s\n", error.c_str());
            m.shutdown();
            return 1;
        }
    }
    briskoInit(manager);
    driverInit(manager);
    RTC::RTObject_impl* sim = create(m, "halmir");
    RTC::RTObject_impl* fk = create(m, "kelda");
    RTC::RTObject_impl* ct = viaTransform ? create(m, "umbrin") : nullptr;
    RTC::RTObject_impl* ctrl = create(m, "brisko");
    RTC::RTObject_impl* dls = create(m, "solver");
    auto* driver = static_cast<DemoDriver*>(create(m, "driver"));
    driver->setQuiet(quiet);

    std::string wiringError;
    if (!wireLoop({sim, fk, ct, ctrl, dls, driver}, &wiringError)) {
        std::fprintf(stderr, "armdemo: %s\n", wiringError.c_str());
        m.shutdown();
        return 1;
    }

    std::string names;
    for (const RTC::RTObject_impl* c :
         {sim, fk, ct, ctrl, dls, static_cast<RTC::RTObject_impl*>(driver)})
        if (c) names += c->instanceName() + " ";
    std::printf("armdemo: components %srunning at %s\n", names.c_str(), m.endpointUrl().c_str());
    std::fflush(stdout);

    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    int status = 0;
    DemoDriver::Joints homeAngles = HOME;
    // Runs the demo up to its end or an interruption; throws on a failure.
    auto run = [&] {
        // Services, called by URL as an operator tool would.
        ComFrmCtrl_var planner = service<ComFrmCtrl>(m, ctrl, "com_brisko");
        ComSolver_var solverService = service<ComSolver>(m, dls, "com_solver");
        if (ct) {
            FRAME t;
            const double axis[3] = {0, 0, 1};
            make_rot(30.0 * M_PI / 180.0, axis, t.mat);
            t.pos[0] = 250;
            t.pos[1] = -100;
            t.pos[2] = 50;
            service<ComCt>(m, ct, "com_ct")->set_trans(frame_to_idl(t));
            solverService->set_task_frame(frame_to_idl(t));
            std::printf(
                "armdemo: ComCt.set_trans: frames re-expressed 30 deg about z, offset (250, -100, "
                "50) mm\n");
        }

        for (RTC::RTObject_impl* c : {sim, fk, ct, static_cast<RTC::RTObject_impl*>(driver)})
            if (c) c->activate();

        std::printf("armdemo: homing from the straight-up pose\n");
        std::fflush(stdout);
        driver->startHoming(HOME);
        if (!waitFor(
                [&] { return driver->phase() == DemoDriver::Phase::Idle && driver->haveFrame(); },
                15.0)) {
            if (g_interrupted) return;
            throw std::runtime_error("homing did not finish");
        }
        std::printf("armdemo: at home after %.2f s\n", elapsed());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the frame settle
        const FRAME home = driver->currentFrame();
        homeAngles = driver->currentAngles();

        planner->set_param(GAIN, MAX_VEL, ROT_WEIGHT);
        std::printf(
            "armdemo: ComFrmCtrl.set_param(gain %.1f /s, max_vel %.0f mm/s, rot_weight %.0f "
            "mm/rad)\n",
            GAIN, MAX_VEL, ROT_WEIGHT);
        solverService->set_param(1e-3, 40.0, 1.5, ROT_WEIGHT);
        Joints rest;
        for (int k = 0; k < 7; ++k) rest[k] = homeAngles[k];
        solverService->set_rest(rest, 1.0);

        std::vector<DemoDriver::Target> targets;
        for (const auto& r : relatives)
            targets.push_back({r.name, movedFrom(home, r.offset, r.rotation)});
        ctrl->activate();
        dls->activate();
        driver->startSequence(targets);
        waitFor([&] { return driver->phase() == DemoDriver::Phase::Done; }, 25.0 * targets.size());
    };
    try {
        run();
        if (g_interrupted) std::printf("\narmdemo: interrupted\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "armdemo: %s\n", e.what());
        status = 1;
    } catch (const CORBA::Exception& e) {
        std::fprintf(stderr, "armdemo: service call failed: %s\n", e._name());
        status = 1;
    }

    // Stop the arm now: frame control off, then the simulator's velocities zeroed.
    ctrl->deactivate();
    dls->deactivate();
    driver->deactivate();
    RTC::TimedDoubleSeq zero;
    zero.data.length(7);
    for (CORBA::ULong k = 0; k < 7; ++k) zero.data[k] = 0.0;
    RTC::putSample(*sim->findInPort("vel"), zero);

    // Stopped before the sequence began: every reference is listed as not sent.
    std::vector<DemoDriver::Result> results = driver->results();
    if (results.empty())
        for (const auto& r : relatives) results.push_back(DemoDriver::Result{r.name});
    const RelativeReference& last = relatives.back();
    const bool backHome = last.offset[0] == 0 && last.offset[1] == 0 && last.offset[2] == 0 &&
                          results.back().reached();
    std::fputs(formatSummary(results, homeAngles, driver->currentAngles(), backHome).c_str(),
               stdout);
    std::printf("total %.1f s\n", elapsed());

    const auto slash = csvPath.rfind('/');
    if (slash != std::string::npos) mkdir(csvPath.substr(0, slash).c_str(), 0755);
    const auto pslash = pngPath.rfind('/');
    if (pslash != std::string::npos) mkdir(pngPath.substr(0, pslash).c_str(), 0755);
    std::string error;
    const std::vector<DemoDriver::Row> trace = driver->trace();
    if (writeCsv(csvPath, trace, results, &error)) {
        std::printf("trace: %s\n", csvPath.c_str());
        if (trace.empty())
            std::printf("plot:  none, nothing was traced\n");
        else if (drawPlot(csvPath, pngPath, &error))
            std::printf("plot:  %s\n", pngPath.c_str());
        else
            std::fprintf(stderr, "armdemo: %s\n", error.c_str());
    } else {
        std::fprintf(stderr, "armdemo: %s\n", error.c_str());
        status = 1;
    }
    for (const auto& r : results)
        if (!r.reached() && !g_interrupted) status = 1;
    m.shutdown();
    return status;
}
