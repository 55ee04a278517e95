// The behaviour the components share, described once as a table: for each
// component and each of its in-ports, how to make the component, a valid
// sample for that port, the samples around it that make its effect show on
// the out-ports, and the component's out-ports. The shared-property tests and
// the allocation test run over this table.
#pragma once

#include <rtc/RTC.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../common/probe.h"

namespace components {

using Component = probe::Owned<RTC::RTObject_impl>;

// One sample written to a named in-port.
struct Feed {
    std::string port;
    RTC::TimedDoubleSeq sample;
};

struct Case {
    std::string name;                   // "<component>_<in-port>", a test name
    std::function<Component()> make;    // a new component, not yet initialised
    std::string inPort;                 // the in-port under test
    RTC::TimedDoubleSeq sample;         // a valid sample for it
    std::vector<Feed> before, after;    // fed around the sample while active
    std::vector<std::string> outPorts;  // all out-ports; a run while active publishes on each
    bool ticks = false;                 // one execution after every sample (publishes there)

    // before, the sample, after.
    std::vector<Feed> run() const;
};

// Components that take samples only while active: one case per in-port.
std::vector<Case> gatedCases();
// The arm simulator: its callback stores commands in any state, and it
// publishes at every execution.
Case simulatorCase();
// Both: every component and in-port.
std::vector<Case> allCases();

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace components
