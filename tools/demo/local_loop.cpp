/*
 * Builds the closed loop from components of a single manager and works it through the DemoLoop
 * interface. makeLocalLoop loads the modules, creates the parts, has wireLoop connect them and
 * gives the same pointers to LocalLoop. The services are still reached by URL through the ORB, and
 * planner() and solver() return nil until prepare() has resolved them. Starting has two stages,
 * the measuring side with the driver first and then control and solver, and stop() ends with a
 * zero velocity at the simulator.
 */
#include "local_loop.h"

#include <cmath>
#include <com_ct.hh>
#include <cstdio>

#include "brisko.h"
#include "frame_payload.h"
#include "loop_wiring.h"
#include "lurix.h"

namespace {

template <class T>
typename T::_ptr_type service(RTC::Manager& m, const RTC::RTObject_impl* rtc, const char* name) {
    // The _var gives back the untyped reference on return; the narrowed one belongs to the caller,
    // which stores it in a _var too.
    CORBA::Object_var obj =
        m.getORB()->string_to_object(m.serviceUrl(rtc->instanceName(), name).c_str());
    return T::_narrow(obj);
}

class LocalLoop : public DemoLoop {
  public:
    LocalLoop(RTC::Manager& manager, const LoopParts& parts)
        : m_manager(manager), m_parts(parts), m_driver(static_cast<DemoDriver*>(parts.driver)) {}

    DemoDriver& driver() override { return *m_driver; }

    std::string describe() override {
        std::string names;
        for (const RTC::RTObject_impl* c :
             {m_parts.simulator, m_parts.kinematics, m_parts.transform, m_parts.control,
              m_parts.solver, m_parts.driver})
            if (c) names += c->instanceName() + " ";
        return "components " + names + "running at " + m_manager.endpointUrl();
    }

    void prepare() override {
        // Services, called by URL as an operator tool would.
        m_planner = service<ComFrmCtrl>(m_manager, m_parts.control, "com_brisko");
        m_solver = service<ComSolver>(m_manager, m_parts.solver, "com_solver");
        // Both services above are needed with or without the transform, so they are resolved
        // before this return.
        if (!m_parts.transform) return;
        FRAME t;
        const double axis[3] = {0, 0, 1};
        make_rot(30.0 * M_PI / 180.0, axis, t.mat);
        t.pos[0] = 250;
        t.pos[1] = -100;
        t.pos[2] = 50;
        ComCt_var ct = service<ComCt>(m_manager, m_parts.transform, "com_ct");
        // The transform and the solver get the same frame; changing it for one alone would leave
        // them holding different frames.
        ct->set_trans(frame_to_idl(t));
        m_solver->set_task_frame(frame_to_idl(t));
        std::printf(
            "armdemo: ComCt.set_trans: frames re-expressed 30 deg about z, offset (250, -100, "
            "50) mm\n");
    }

    ComFrmCtrl_ptr planner() override { return m_planner.in(); }
    ComSolver_ptr solver() override { return m_solver.in(); }

    void startMeasuring() override {
        for (RTC::RTObject_impl* c :
             {m_parts.simulator, m_parts.kinematics, m_parts.transform, m_parts.driver})
            if (c) c->activate();
    }

    void startControl() override {
        m_parts.control->activate();
        m_parts.solver->activate();
    }

    bool stop() override {
        m_parts.control->deactivate();
        m_parts.solver->deactivate();
        m_parts.driver->deactivate();
        // Sent after the solver and the driver, the two that feed "vel", have been told to stop;
        // sent earlier, one of their samples could replace it.
        RTC::TimedDoubleSeq zero;
        zero.data.length(7);
        for (CORBA::ULong k = 0; k < 7; ++k) zero.data[k] = 0.0;
        RTC::putSample(*m_parts.simulator->findInPort("vel"), zero);
        return true;
    }

  private:
    RTC::Manager& m_manager;
    LoopParts m_parts;
    DemoDriver* m_driver;
    ComFrmCtrl_var m_planner;
    ComSolver_var m_solver;
};

}  // namespace

std::unique_ptr<DemoLoop> makeLocalLoop(RTC::Manager& m, bool viaTransform, std::string* error) {
    for (const char* module : {"halmir", "kelda", "umbrin", "solver"})
        if (!m.load(module, error)) return nullptr;
    briskoInit(&m);
    driverInit(&m);
    LoopParts parts;
    auto create = [&](const char* id) {
        RTC::RTObject_impl* rtc = m.createComponent(id);
        if (!rtc && error->empty()) *error = std::string("cannot create ") + id;
        return rtc;
    };
    // Without viaTransform the second test stops before create, parts.transform stays null, and
    // wireLoop joins the kinematics straight to frame control.
    if (!(parts.simulator = create("halmir")) || !(parts.kinematics = create("kelda")) ||
        (viaTransform && !(parts.transform = create("umbrin"))) ||
        !(parts.control = create("brisko")) || !(parts.solver = create("solver")) ||
        !(parts.driver = create("driver")))
        return nullptr;
    if (!wireLoop(parts, error)) return nullptr;
    return std::make_unique<LocalLoop>(m, parts);
}
