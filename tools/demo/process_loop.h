// The demo's loop over several processes on this machine, as a wiring file
// lays it out (loop.wiring: the simulator and kinematics in one comphost,
// frame control in briskoComp, the solver in another comphost).
//
// The demo runs the file under the supervisor (`compctl up` as a library
// call, on a thread of this process): it starts the file's hosts by their run
// parts, at the file's HOST:PORT (or the address a host alias override gives),
// applies the file and keeps it applied while the demo runs, restarting and
// restoring a host that dies. Once `compctl status` finds nothing missing,
// the demo finds the components by type through the hosts' control objects
// and runs its driver component in its own process:
// the driver's in-ports fed by connections the hosts' control objects make
// to it, its out-ports connected to frame control's "ref_frm" and the
// simulator's "vel". Services are called by URL, components activated
// through the control objects, and the arm stopped like `compctl stop`.
// When the loop is destroyed the supervisor ends and the hosts go as with
// `compctl down`.
#pragma once

#include <rtc/RTC.h>

#include <atomic>
#include <memory>
#include <string>

#include "address.h"
#include "demo_run.h"

struct ProcessLayout {
    std::string programDir;  // where the run parts' programs are (comphost, briskoComp)
    std::string wiringPath;
    compctl::HostAliases hostAliases;  // addresses replacing the file's
    std::string logDir;                // the hosts' logs and pid files
    // With keys: each host runs with its own key there (the supervisor gives
    // it `--keys keysDir --as NAME`); this process runs as `operatorName`.
    std::string keysDir, operatorName;
};

// Null with a one-line *error if a host cannot start (e.g. its port is
// taken), the hosts do not come up, a component is missing, or `interrupted`
// became true (then *error is empty); the hosts started so far are shut down.
std::unique_ptr<DemoLoop> makeProcessLoop(RTC::Manager& manager, const ProcessLayout& layout,
                                          const std::atomic<bool>& interrupted, std::string* error);
