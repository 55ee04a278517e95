// The demo's loop over several processes on this machine, as a wiring file
// lays it out (loop.wiring: the simulator and kinematics in one comphost,
// frame control in briskoComp, the solver in another comphost).
//
// The demo starts one host program per host of the file, at the file's
// HOST:PORT (or the address a host alias override gives): briskoComp where
// the file names brisko0 (which that program creates itself), comphost
// elsewhere. It waits for their ready lines, applies the file as `compctl
// apply` does (in this process, on the manager's ORB), finds the components
// by type through the hosts' control objects, and runs its driver component
// in its own process:
// the driver's in-ports fed by connections the hosts' control objects make
// to it, its out-ports connected to frame control's "ref_frm" and the
// simulator's "vel". Services are called by URL, components activated
// through the control objects, and the arm stopped like `compctl stop`.
// The host programs stop when the loop is destroyed, and die with the demo.
#pragma once

#include <rtc/RTC.h>

#include <atomic>
#include <memory>
#include <string>

#include "address.h"
#include "demo_run.h"

struct ProcessLayout {
    std::string programDir;  // where comphost and briskoComp are
    std::string wiringPath;
    compctl::HostAliases hostAliases;  // addresses replacing the file's
};

// Null with a one-line *error if a host cannot start (e.g. its port is
// taken), the wiring fails, a component is missing, or `interrupted` became
// true (then *error is empty); the hosts started so far are stopped.
std::unique_ptr<DemoLoop> makeProcessLoop(RTC::Manager& manager, const ProcessLayout& layout,
                                          const std::atomic<bool>& interrupted, std::string* error);
