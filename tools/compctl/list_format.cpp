/*
 * Turns the state a host reports into indented text on a stream, without calling the host itself.
 * printList walks components, then ports with their connections, then services, and each level
 * indents its own lines. Connections are handed to printConnection, while shortType and fixed
 * produce the small pieces of text. Nothing is kept between calls, and the sequences are only
 * read.
 */
#include "list_format.h"

#include <cstdio>

namespace compctl {

namespace {

// "IDL:RTC/TimedDoubleSeq:1.0" -> "TimedDoubleSeq".
std::string shortType(const std::string& id) {
    // An id with no slash, no colon, or its last colon before its last slash comes back whole, so
    // an unfamiliar id is still shown.
    const auto slash = id.rfind('/');
    const auto colon = id.rfind(':');
    if (slash == std::string::npos || colon == std::string::npos || colon < slash) return id;
    return id.substr(slash + 1, colon - slash - 1);
}

// The format must consume exactly one double. Text beyond 63 characters is cut, not overrun.
std::string fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The stamp test comes first because the age means nothing until a stamped sample has come. A
// negative age is a stamp from the future and is printed with its sign turned: -0.25 gives
// "stamped 0.250 s ahead".
void printConnection(const RTC::ConnectionState& c, std::ostream& out) {
    out << "      -> " << c.peer.in() << "  [" << c.policy.in() << "]\n"
        << "         delivered " << c.delivered << ", failed " << c.failed << ", dropped "
        << c.dropped << ", " << fixed("%.1f Hz", c.rate_hz) << ", last sample "
        << (!c.stamped          ? std::string("none yet")
            : c.last_age_s >= 0 ? fixed("%.3f s old", c.last_age_s)
                                : "stamped " + fixed("%.3f", -c.last_age_s) +
                                      " s ahead of the host's clock (clocks not synchronised?)")
        << "\n";
    // Looks at the first character, so an empty error text prints no line.
    if (*c.last_error.in()) out << "         last error: " << c.last_error.in() << "\n";
}

}  // namespace

void printList(const std::string& host, const std::string& hostName,
               const RTC::ComponentStateSeq& components, std::ostream& out) {
    out << hostName << " at " << host << ": " << components.length() << " component"
        << (components.length() == 1 ? "" : "s") << "\n";
    for (CORBA::ULong i = 0; i < components.length(); ++i) {
        const RTC::ComponentState& c = components[i];
        out << "  " << c.name.in() << " (" << c.type.in() << ")  " << c.state.in() << "  "
            << fixed("%g Hz set", c.rate_hz) << ", "
            << (c.measured_hz > 0 ? fixed("%.1f Hz measured", c.measured_hz)
                                  : std::string("not executing"))
            << "\n";
        for (CORBA::ULong p = 0; p < c.ports.length(); ++p) {
            const RTC::PortState& port = c.ports[p];
            const bool in = port.direction == RTC::PORT_IN;
            out << "    " << (in ? "in  " : "out ") << port.name.in() << "  "
                << shortType(port.data_type.in());
            if (in) {
                out << "  accepted " << port.accepted << ", refused " << port.refused;
                // Both counts appear as soon as one of them is not zero.
                if (port.stale || port.late)
                    out << ", stale " << port.stale << ", late " << port.late;
            } else {
                out << "  refused writes " << port.refused_writes << ", non-finite "
                    << port.non_finite_writes << ", dropped " << port.dropped;
                if (port.time_base_restarts)
                    out << ", time base restarts " << port.time_base_restarts;
            }
            out << "\n";
            for (CORBA::ULong k = 0; k < port.connections.length(); ++k)
                printConnection(port.connections[k], out);
        }
        for (CORBA::ULong s = 0; s < c.services.length(); ++s) {
            const RTC::ServiceState& service = c.services[s];
            out << "    service " << service.name.in() << " (" << service.type.in() << ")  "
                << service.url.in() << "\n";
        }
    }
}

void printRefusals(const RTC::RoleRefusalSeq& refusals, std::ostream& out) {
    if (refusals.length() == 0) return;
    out << "  refused by role:";
    // The comma goes before every entry but the first, as in "a 1 call, b 3 calls".
    for (CORBA::ULong i = 0; i < refusals.length(); ++i)
        out << (i ? "," : "") << " " << refusals[i].role.in() << " " << refusals[i].calls
            << (refusals[i].calls == 1 ? " call" : " calls");
    out << "\n";
}

}  // namespace compctl
