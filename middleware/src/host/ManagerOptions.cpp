/*
 * Turns a command line into ManagerOptions and decides whether the resulting address and keys may
 * be used to listen. One pass over the arguments fills the options and stops at the first bad one
 * with a one-line error. Only after that pass does the security check run, because the host, the
 * keys and --insecure may come in any order and keys may also come from the environment. The
 * default port is separate, process-wide state that the parser does not touch.
 */
#include <rtc/Manager.h>
#include <rtc/Tls.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/OrbEndpoint.h"

namespace RTC {

namespace {
int g_defaultPort = 0;

bool parsePort(const std::string& text, int& port) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Text left after the number is refused ("80x" stops at the x), and so is an empty text, for
    // which strtol would give 0. A number too large for long is clamped and fails the range test.
    // `port` changes only on success; 0 is accepted.
    if (text.empty() || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}
// A whole number from `low` to `high`.
bool parseCount(const std::string& text, int low, int high, int& count) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high) return false;
    count = static_cast<int>(value);
    return true;
}
// "from 1e-09 to 1e+06 Hz"
std::string rateRange() {
    char text[64];
    std::snprintf(text, sizeof text, "from %g to %g Hz", MIN_RATE_HZ, MAX_RATE_HZ);
    return text;
}
// Keys, when given, must be usable; without them only loopback is served,
// unless the operator says --insecure.
bool checkSecurity(ManagerOptions& options, std::string* error) {
    // Comes first, so that keys named in the environment count in all the tests below, the clash
    // with --insecure included.
    completeFromEnvironment(options.keys);
    if (!options.keys.empty()) {
        if (options.insecure) {
            if (error) *error = "--insecure and keys exclude each other";
            return false;
        }
        std::string why;
        if (!checkTlsKeys(options.keys, &why)) {
            if (error) *error = why;
            return false;
        }
        // With usable keys any host is accepted, loopback or not.
        return true;
    }
    if (!options.insecure && !detail::OrbEndpoint::isLoopback(options.host)) {
        if (error)
            *error = "refusing to listen on " + options.host +
                     " without keys: anyone who can reach it could control the components; give "
                     "--keys DIR --as NAME, or --insecure";
        return false;
    }
    return true;
}

}  // namespace

// A plain int without a lock: set it before other threads read it.
void setDefaultPort(int port) { g_defaultPort = port; }
int defaultPort() { return g_defaultPort; }

// The limits in this text are literals, to be kept in step by hand with the checks in
// parseManagerOptions().
const char* managerUsage() {
    return "options:\n"
           "  --endpoint HOST:PORT  listen there (default 127.0.0.1 and the program's port; PORT "
           "0: a free one)\n"
           "  --module-dir DIR      look up module names in DIR (repeatable)\n"
           "  --load MODULE         load module NAME (DIR/NAME.so) or a path to a .so "
           "(repeatable)\n"
           "  --create ID           create a component by implementation id (repeatable)\n"
           "  --activate            activate the components created at start-up\n"
           "  --rate HZ             execution rate of the components (default 100, from 1e-9 to "
           "1e6)\n"
           "  --keys DIR            the system's keys folder (or ARMCTL_KEYS): listen and connect "
           "over TLS only,\n"
           "                        peers' certificates checked against DIR/ca.crt\n"
           "  --as NAME             this host's certificate in DIR (or ARMCTL_AS)\n"
           "  --insecure            allow plain TCP on an address other than loopback (no keys)\n"
           "  --request-deadline S  close a new connection whose first request is not complete\n"
           "                        within S s (default 2, from 0.1 to 3600)\n"
           "  --max-peer-connections N  connections one address may hold open (default 64; 0: "
           "no cap)\n"
           "  -ORB<option> VALUE    passed to the ORB (except -ORBendPoint: use --endpoint)\n"
           "  --help                print this\n";
}

// Repeatable options append in the order given; for the others the last one wins. On failure
// `options` keeps what was parsed so far. --help does not end the loop, so a bad argument after it
// still fails.
bool parseManagerOptions(int argc, char** argv, ManagerOptions& options, std::string* error,
                         bool* help) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (help) *help = false;
    if (argc > 0 && argv[0]) {
        const char* slash = std::strrchr(argv[0], '/');
        options.program = slash ? slash + 1 : argv[0];
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like ("--load --activate" loads a module
        // called "--activate") and moves `i` past it.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            if (help) *help = true;
        } else if (arg == "--endpoint") {
            if (!value(v)) return fail("--endpoint needs HOST:PORT");
            // Split at the last colon, so "[::1]:5000" gives host "[::1]" and port 5000.
            const auto colon = v.rfind(':');
            int port = 0;
            if (colon == std::string::npos || colon == 0 || !parsePort(v.substr(colon + 1), port))
                return fail("--endpoint '" + v + "' is not HOST:PORT");
            options.host = v.substr(0, colon);
            options.port = port;
        } else if (arg == "--module-dir") {
            if (!value(v)) return fail("--module-dir needs a folder");
            options.moduleDirs.push_back(v);
        } else if (arg == "--load") {
            if (!value(v)) return fail("--load needs a module name or path");
            options.loads.push_back(v);
        } else if (arg == "--create") {
            if (!value(v)) return fail("--create needs an implementation id");
            options.creates.push_back(v);
        } else if (arg == "--keys") {
            if (!value(options.keys.dir)) return fail("--keys needs a folder");
        } else if (arg == "--as") {
            if (!value(options.keys.name)) return fail("--as needs a name");
        } else if (arg == "--insecure") {
            options.insecure = true;
        } else if (arg == "--activate") {
            options.activate = true;
        } else if (arg == "--rate") {
            if (!value(v)) return fail("--rate needs a rate in Hz");
            char* end = nullptr;
            const double hz = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || !isValidRate(hz))
                return fail("--rate '" + v + "' is not a rate " + rateRange());
            options.rateHz = hz;
        } else if (arg == "--request-deadline") {
            if (!value(v)) return fail("--request-deadline needs seconds from 0.1 to 3600");
            char* end = nullptr;
            const double seconds = std::strtod(v.c_str(), &end);
            // Written as a negated range so that "nan", which strtod accepts and which fails both
            // comparisons, is refused.
            if (v.empty() || *end != '\0' || !(seconds >= 0.1 && seconds <= 3600))
                return fail("--request-deadline needs seconds from 0.1 to 3600");
            // Rounded to the nearest millisecond: 0.1236 s gives 123.6 + 0.5, cut to 124. The
            // upper limit, 3600000, fits an int.
            options.requestDeadlineMs = static_cast<int>(seconds * 1000 + 0.5);
        } else if (arg == "--max-peer-connections") {
            if (!value(v) || !parseCount(v, 0, 1000000, options.maxPeerConnections))
                return fail("--max-peer-connections needs a count (0: no cap)");
        } else if (arg.rfind("-ORB", 0) == 0) {
            const bool hasValue = i + 1 < argc;
            // Not passed on, because OrbEndpoint::open() adds its own -ORBendPoint from the host
            // and port, and checkSecurity() looks at options.host alone.
            if (strcasecmp(arg.c_str(), "-ORBendPoint") == 0) {
                options.warnings.push_back("ignoring " + arg +
                                           (hasValue ? std::string(" ") + argv[i + 1] : "") +
                                           ": the endpoint is set with --endpoint");
                // Skips the value too, or the next round would refuse it as an unknown option.
                if (hasValue) ++i;
                continue;
            }
            options.orbArgs.push_back(arg);
            // Every other -ORB option is taken to have a value; the last argument on the line goes
            // alone.
            if (hasValue) options.orbArgs.push_back(argv[++i]);
        } else {
            return fail("unknown option '" + arg + "' (see --help)");
        }
    }
    // Returns before the security check, so help is available even when the keys or the host would
    // be refused.
    if (help && *help) return true;
    return checkSecurity(options, error);
}

}  // namespace RTC
