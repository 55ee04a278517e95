// The text of `compctl list`: each component's rate set and measured, each
// port's counters on its line, the in-ports'
// samples taken and refused, the out-ports' refused writes, non-finite
// samples and drops, kept apart.
#include <gtest/gtest.h>

#include <sstream>

#include "list_format.h"

namespace compctl {
namespace {

RTC::PortState port(const char* name, RTC::PortDirection direction) {
    RTC::PortState p;
    p.name = name;
    p.direction = direction;
    p.data_type = "IDL:RTC/TimedDoubleSeq:1.0";
    p.accepted = p.refused = p.refused_writes = p.dropped = p.non_finite_writes = 0;
    return p;
}

TEST(ListFormat, EachPortShowsItsOwnCounters) {
    RTC::ComponentStateSeq list;
    list.length(1);
    RTC::ComponentState& c = list[0];
    c.name = "umbrin0";
    c.type = "umbrin";
    c.state = "active";
    c.rate_hz = 200;
    c.measured_hz = 98.04;
    c.ports.length(2);
    c.ports[0] = port("in", RTC::PORT_IN);
    c.ports[0].accepted = 5;
    c.ports[0].refused = 2;
    c.ports[1] = port("out", RTC::PORT_OUT);
    c.ports[1].refused_writes = 3;
    c.ports[1].non_finite_writes = 4;
    c.ports[1].dropped = 6;

    std::ostringstream out;
    printList("127.0.0.1:2810", "comphost", list, out);
    const std::string text = out.str();
    // The rate set and the rate the component really runs at.
    EXPECT_NE(text.find("  umbrin0 (umbrin)  active  200 Hz set, 98.0 Hz measured\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    in  in  TimedDoubleSeq  accepted 5, refused 2\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("    out out  TimedDoubleSeq  refused writes 3, non-finite 4, dropped 6\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace compctl
