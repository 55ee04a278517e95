// `echo`: reading an out-port through its host's control object, so it works
// when the host cannot reach this machine. The stop flag (raised by SIGINT
// and SIGTERM for the command) is seen after the pull in progress (at most
// one wait), and the subscription ends before returning.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "operations.h"
#include "stop_signals.h"

namespace compctl {

namespace {

constexpr CORBA::ULong PULL_WAIT_MS = 200;
constexpr CORBA::ULong ECHO_DEPTH = 64;

void printSample(const RTC::PulledSample& s, std::ostream& out) {
    char age[64];
    if (s.age_s >= 0)
        std::snprintf(age, sizeof age, "age %.3f s:", s.age_s);
    else  // the source's clock is ahead of the host's
        std::snprintf(age, sizeof age, "stamped %.3f s ahead of the host's clock:", -s.age_s);
    out << "#" << s.seq << "  " << age;
    for (CORBA::ULong i = 0; i < s.values.length(); ++i) out << " " << s.values[i];
    out << "\n";
}

}  // namespace

void echoPort(Session& session, const Address& port, unsigned long count, std::ostream& out,
              const std::atomic<bool>& stop, unsigned long waitS) {
    RTC::Control_ptr control = session.control(port.host);
    const std::string what = hostWords(port.host);
    // A pull waits up to PULL_WAIT_MS on the host before it answers.
    omniORB::setClientCallTimeout(control,
                                  static_cast<CORBA::ULong>(session.timeoutMs() + PULL_WAIT_MS));
    const CORBA::ULong id =
        session.call(what, [&] { return control->subscribe(port.local().c_str(), ECHO_DEPTH); });
    unsigned long shown = 0;
    CORBA::ULongLong droppedTotal = 0;
    using Clock = std::chrono::steady_clock;
    auto lastSample = Clock::now();
    try {
        while (!stop && (count == 0 || shown < count)) {
            CORBA::ULongLong dropped = 0;
            RTC::PulledSampleSeq_var samples =
                session.call(what, [&] { return control->pull(id, PULL_WAIT_MS, dropped); });
            droppedTotal += dropped;
            if (samples->length() > 0)
                lastSample = Clock::now();
            else if (waitS && Clock::now() - lastSample >= std::chrono::seconds(waitS))
                throw Failure("no sample came in " + std::to_string(waitS) + " s from " +
                              portWords(port) +
                              " (some ports publish only on change; --wait sets the limit)");
            for (CORBA::ULong i = 0; i < samples->length() && (count == 0 || shown < count);
                 ++i, ++shown)
                printSample(samples[i], out);
            out.flush();
        }
    } catch (...) {
        unsubscribeQuietly(control, id);
        throw;
    }
    session.call(what, [&] { control->unsubscribe(id); });
    if (droppedTotal) out << droppedTotal << " samples dropped between pulls\n";
}

}  // namespace compctl

namespace compctl {

void echoUntilSignal(Session& session, const Address& port, unsigned long count,
                     unsigned long waitS, std::ostream& out) {
    const StopSignals signals;
    echoPort(session, port, count, out, signals.requested(), waitS);
}

}  // namespace compctl
