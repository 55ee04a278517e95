// The demo's loop in one process: every component created by this
// process's manager and wired directly (loop_wiring.h).
#pragma once

#include <rtc/RTC.h>

#include <memory>
#include <string>

#include "demo_run.h"

// Creates the components (modules loaded by name, frame control and the
// driver linked in) and wires the loop; with `viaTransform` the coordinate
// transform sits between the kinematics and frame control. Null with *error
// on a failure.
std::unique_ptr<DemoLoop> makeLocalLoop(RTC::Manager& manager, bool viaTransform,
                                        std::string* error);
