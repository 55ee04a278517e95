// The demo's sequence, whatever processes its components run in: homing,
// the planner and solver settings through their services, the references
// one after another, the stop, then the summary, the CSV trace and the plot.
// Where the components live is behind DemoLoop; the driver component always
// runs in the demo's own process.
#pragma once

#include <atomic>
#include <com_brisko.hh>
#include <com_solver.hh>
#include <string>
#include <vector>

#include "driver.h"
#include "reference_arg.h"

class DemoLoop {
  public:
    virtual ~DemoLoop() = default;
    virtual DemoDriver& driver() = 0;
    // The components and where they run, for the demo's first line.
    virtual std::string describe() = 0;
    // Once, before anything moves: obtains the services (and sets the
    // transform if there is one). Throws on a failure.
    virtual void prepare() = 0;
    virtual ComFrmCtrl_ptr planner() = 0;  // valid after prepare()
    virtual ComSolver_ptr solver() = 0;    // valid after prepare()
    // Activates the simulator, the kinematics (and transform) and the driver.
    virtual void startMeasuring() = 0;
    // Activates frame control and the solver.
    virtual void startControl() = 0;
    // Stops the arm: frame control and the solver deactivated, the driver
    // too, zero velocity into the simulator. Never throws; false if a part
    // failed (said on stderr).
    virtual bool stop() = 0;
};

struct DemoSettings {
    std::vector<RelativeReference> references;
    std::string csvPath = "demo-out/trace.csv";
    std::string pngPath = "demo-out/demo.png";
};

// The references of the demo when none are given.
std::vector<RelativeReference> defaultReferences();

// Runs the sequence on `loop` up to its end, a failure or `interrupted`,
// stops the arm and reports. Returns the exit status: 0, or 1 for a failure
// or a reference not reached (unless interrupted).
int runDemo(DemoLoop& loop, const DemoSettings& settings, const std::atomic<bool>& interrupted);
