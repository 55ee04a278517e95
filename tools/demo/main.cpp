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
#include "frame_idl.h"
#include "lurix.h"
#include "report.h"

namespace {

const char* USAGE =
    "usage: armdemo [options] [runtime options]\n"
    "  --ref NAME:DX,DY,DZ[,RX,RY,RZ]  a reference relative to the home tool frame: offset in mm,\n"
    "                                  rotation vector in rad (repeatable; replaces the default\n"
    "                                  sequence; end with a zero offset to come back home)\n"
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

struct Relative {
    std::string name;
    double offset[3];
    double rotation[3];
};

std::atomic<bool> g_interrupted{false};

bool parseRelative(const std::string& text, Relative& out) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    out.name = text.substr(0, colon);
    double v[6] = {0, 0, 0, 0, 0, 0};
    int n = 0;
    const char* p = text.c_str() + colon + 1;
    while (*p && n < 6) {
        char* end = nullptr;
        v[n++] = std::strtod(p, &end);
        if (end == p || !std::isfinite(v[n - 1])) return false;
        p = end;
        if (*p == ',')
            ++p;
        else if (*p)
            return false;
    }
    if (*p || (n != 3 && n != 6)) return false;
    for (int i = 0; i < 3; ++i) {
        out.offset[i] = v[i];
        out.rotation[i] = v[3 + i];
    }
    return true;
}

RTC::RTObject_impl* create(RTC::Manager& m, const char* id) {
    RTC::RTObject_impl* rtc = m.createComponent(id);
    if (!rtc) {
        std::fprintf(stderr, "armdemo: cannot create %s\n", id);
        std::exit(1);
    }
    return rtc;
}

void connect(RTC::RTObject_impl* from, const char* out, RTC::RTObject_impl* to, const char* in) {
    RTC::OutPortBase* o = from->findOutPort(out);
    RTC::InPortBase* i = to->findInPort(in);
    std::string error = "no such port";
    if (!o || !i || !o->connect(*i, &error)) {
        std::fprintf(stderr, "armdemo: %s.%s -> %s.%s: %s\n", from->instanceName().c_str(), out,
                     to->instanceName().c_str(), in, error.c_str());
        std::exit(1);
    }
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
    std::vector<Relative> relatives;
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
            Relative r;
            const std::string text = value();
            if (!parseRelative(text, r)) {
                std::fprintf(stderr, "armdemo: --ref '%s' is not NAME:DX,DY,DZ[,RX,RY,RZ]\n",
                             text.c_str());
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

    RTC::RTObject_impl* frames = ct ? ct : fk;  // where frame control's frames come from
    const char* framesPort = ct ? "out" : "frame";
    connect(sim, "th", fk, "th");
    if (ct) connect(fk, "frame", ct, "in");
    connect(frames, framesPort, ctrl, "cur_frm");
    connect(frames, framesPort, driver, "frame");
    connect(ctrl, "vel", dls, "vel");
    connect(fk, "jacob", dls, "jacob");
    connect(sim, "th", dls, "th");
    connect(sim, "th", driver, "th");
    connect(dls, "joint_vel", sim, "vel");
    connect(driver, "vel", sim, "vel");
    connect(driver, "ref", ctrl, "ref_frm");
    connect(ctrl, "state", driver, "state");

    std::printf("armdemo: components %s %s%s%s %s %s %s running at %s\n",
                sim->instanceName().c_str(), fk->instanceName().c_str(),
                ct ? ct->instanceName().c_str() : "", ct ? "" : "", ctrl->instanceName().c_str(),
                dls->instanceName().c_str(), driver->instanceName().c_str(),
                m.endpointUrl().c_str());

    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    int status = 0;
    std::vector<DemoDriver::Result> results;
    DemoDriver::Joints homeAngles = HOME;
    try {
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
            service<ComCt>(m, ct, "com_ct")->set_trans(toIdl(t));
            solverService->set_task_frame(toIdl(t));
            std::printf(
                "armdemo: ComCt.set_trans: frames re-expressed 30 deg about z, offset (250, -100, "
                "50) mm\n");
        }

        for (RTC::RTObject_impl* c : {sim, fk, ct, static_cast<RTC::RTObject_impl*>(driver)})
            if (c) c->activate();

        std::printf("armdemo: homing from the straight-up pose\n");
        driver->startHoming(HOME);
        if (!waitFor(
                [&] { return driver->phase() == DemoDriver::Phase::Idle && driver->haveFrame(); },
                15.0))
            throw std::runtime_error(g_interrupted ? "interrupted" : "homing did not finish");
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

    results = driver->results();
    const bool backHome = !relatives.empty() && relatives.back().offset[0] == 0 &&
                          relatives.back().offset[1] == 0 && relatives.back().offset[2] == 0 &&
                          results.back().seconds >= 0;
    printSummary(results, homeAngles, driver->currentAngles(), backHome);
    std::printf("total %.1f s\n", elapsed());

    const auto slash = csvPath.rfind('/');
    if (slash != std::string::npos) mkdir(csvPath.substr(0, slash).c_str(), 0755);
    const auto pslash = pngPath.rfind('/');
    if (pslash != std::string::npos) mkdir(pngPath.substr(0, pslash).c_str(), 0755);
    std::string error;
    if (writeCsv(csvPath, driver->trace(), results, &error)) {
        std::printf("trace: %s\n", csvPath.c_str());
        if (drawPlot(csvPath, pngPath, &error))
            std::printf("plot:  %s\n", pngPath.c_str());
        else
            std::fprintf(stderr, "armdemo: %s\n", error.c_str());
    } else {
        std::fprintf(stderr, "armdemo: %s\n", error.c_str());
        status = 1;
    }
    for (const auto& r : results)
        if (r.seconds < 0 && !g_interrupted) status = 1;
    m.shutdown();
    return status;
}
