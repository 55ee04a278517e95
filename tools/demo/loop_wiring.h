// The closed loop's connections, written once: in loop.wiring, the compctl
// wiring file that lays the loop out over three host processes. Its text is
// compiled in (loopWiringText), and wireLoop makes its `connect` lines in
// one process, its instance names standing for the parts given:
//
//   simulator (halmir0) "th" -> solver (solver0) "th"  (angles for the rest-posture pull)
//   simulator "th" -> kinematics (kelda0) "th"
//   kinematics "frame" -> [transform "in", transform "out"] -> control (brisko0) "cur_frm"
//   kinematics "jacob" -> solver "jacob"
//   control "vel" -> solver "vel"
//   solver "joint_vel" -> simulator "vel"
// The transform, which the file's loop does not have, goes between the
// kinematics' frame and frame control. With a driver, its taps follow:
//   frames (as control sees them) -> driver "frame", control "state" -> driver
//   "state", simulator "th" -> driver "th", driver "ref" -> control "ref_frm",
//   driver "vel" -> simulator "vel" (homing).
//
// Ports are found by name, so any components with these ports will do.
//
// The order of these connections does not change what the solver computes:
// delivery is synchronous and depth-first, so a simulator sample's task
// velocity reaches the solver before that sample's Jacobian (the kinematics
// publishes "frame" first), but every sample carries the stamp of the
// measurement it derives from and the solver pairs a velocity with the
// Jacobian and angles of its own stamp (solver.h).
#pragma once

#include <rtc/RTC.h>

#include <string>

struct LoopParts {
    RTC::RTObject_impl* simulator = nullptr;   // in "vel"; out "th"
    RTC::RTObject_impl* kinematics = nullptr;  // in "th"; out "frame", "jacob"
    RTC::RTObject_impl* transform = nullptr;   // optional: in "in"; out "out"
    RTC::RTObject_impl* control = nullptr;     // in "cur_frm", "ref_frm"; out "vel", "state"
    RTC::RTObject_impl* solver = nullptr;      // in "vel", "jacob", "th"; out "joint_vel"
    RTC::RTObject_impl* driver = nullptr;  // optional: in "frame", "state", "th"; out "ref", "vel"
};

// The text of loop.wiring, as built.
const char* loopWiringText();

// Makes every connection of the loop, or none: false, with *error naming the
// connection and why (a required part missing, no such port, or the port
// refused the connection, or the compiled-in wiring does not parse), and
// whatever was already connected undone.
bool wireLoop(const LoopParts& parts, std::string* error);
