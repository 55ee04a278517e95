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
    p.stale = p.late = p.time_base_restarts = 0;
    return p;
}

RTC::ConnectionState connection(bool stamped, double age) {
    RTC::ConnectionState c;
    c.peer = "umbrin0.in";
    c.remote = false;
    c.policy = "in process";
    c.delivered = stamped ? 1600 : 0;
    c.failed = c.dropped = 0;
    c.rate_hz = 0;
    c.stamped = stamped;
    c.last_age_s = age;
    c.last_error = "";
    return c;
}

// No sample yet, a stamp's age, and a stamp ahead of the host's clock (the
// source's clock is ahead) are three different things.
TEST(ListFormat, TellsNoSampleFromAStampAheadOfTheHostsClock) {
    const struct {
        RTC::ConnectionState state;
        const char* says;
    } cases[] = {
        {connection(false, -1), "last sample none yet\n"},
        {connection(true, 0.25), "last sample 0.250 s old\n"},
        {connection(true, -100000),
         "last sample stamped 100000.000 s ahead of the host's clock (clocks not synchronised?)\n"},
    };
    for (const auto& c : cases) {
        RTC::ComponentStateSeq list;
        list.length(1);
        list[0].name = "kelda0";
        list[0].type = "kelda";
        list[0].state = "active";
        list[0].rate_hz = 100;
        list[0].ports.length(1);
        list[0].ports[0] = port("frame", RTC::PORT_OUT);
        list[0].ports[0].connections.length(1);
        list[0].ports[0].connections[0] = c.state;
        std::ostringstream out;
        printList("127.0.0.1:2810", "comphost", list, out);
        EXPECT_NE(out.str().find(c.says), std::string::npos) << out.str();
    }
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
    c.ports[0].stale = 7;
    c.ports[0].late = 8;
    c.ports[1] = port("out", RTC::PORT_OUT);
    c.ports[1].refused_writes = 3;
    c.ports[1].non_finite_writes = 4;
    c.ports[1].dropped = 6;
    c.ports[1].time_base_restarts = 1;

    std::ostringstream out;
    printList("127.0.0.1:2810", "comphost", list, out);
    const std::string text = out.str();
    // The rate set and the rate the component really runs at.
    EXPECT_NE(text.find("  umbrin0 (umbrin)  active  200 Hz set, 98.0 Hz measured\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    in  in  TimedDoubleSeq  accepted 5, refused 2, stale 7, late 8\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    out out  TimedDoubleSeq  refused writes 3, non-finite 4, dropped 6, "
                        "time base restarts 1\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace compctl
