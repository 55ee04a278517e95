/*
 * Carries out `up`, `down` and `status` for a wiring file. Each loads the file first and returns 2
 * if that fails. runUp hands over to superviseWiring until a stop is requested; runDown stops the
 * hosts' work, then shuts the declared hosts down one by one; runStatus gathers what each host
 * reports and prints the comparison. Otherwise runDown and runStatus return 0 or 1.
 */
#include "supervise_commands.h"

#include <chrono>
#include <csignal>
#include <thread>

#include "declared_state.h"
#include "fleet.h"
#include "host_launcher.h"
#include "operations.h"
#include "settings_readback.h"
#include "stop_signals.h"
#include "supervisor.h"
#include "thread_call_timeout.h"

namespace compctl {

namespace {

bool load(const Command& command, Wiring* wiring, std::ostream& err) {
    std::string error;
    if (loadWiring(command.file, command.hostAliases, wiring, &error)) return true;
    err << "compctl: " << error << "\n";
    return false;
}

// Whether the host answers a call within the session's time-out.
bool answers(CORBA::ORB_ptr orb, const std::string& host, unsigned long timeoutMs,
             std::string* why) {
    const ThreadCallTimeout bound(timeoutMs);
    try {
        // A session of its own, because the caller's cached references carry the caller's
        // time-out. The limit holds for each call, so one probe can take longer than timeoutMs in
        // total.
        Session session(orb, timeoutMs);
        RTC::Control_ptr control = session.control(host);
        session.call(hostWords(host), [&] { CORBA::String_var id = control->start_id(); });
        return true;
    } catch (const Failure& f) {
        if (why) *why = f.what();
    }
    return false;
}

std::string startIdOf(Session& session, const std::string& host) {
    RTC::Control_ptr control = session.control(host);
    CORBA::String_var id = session.call(hostWords(host), [&] { return control->start_id(); });
    // Copied into a std::string before `id` frees the text it owns.
    return id.in();
}

const char* kindWords(Finding::Kind kind) {
    switch (kind) {
        case Finding::Kind::Host:
            return "host";
        case Finding::Kind::Module:
            return "module";
        case Finding::Kind::Component:
            return "component";
        case Finding::Kind::Setting:
            return "setting";
        case Finding::Kind::Connection:
            return "connection";
        case Finding::Kind::Activation:
            return "activation";
    }
    return "";
}

}  // namespace

int runUp(CORBA::ORB_ptr orb, const Command& command, const std::string& defaultHost,
          unsigned long timeoutMs, const std::string& keysDir, std::ostream& out,
          std::ostream& err) {
    Wiring wiring;
    if (!load(command, &wiring, err)) return 2;
    SuperviseOptions options;
    options.defaultHost = defaultHost;
    options.logDir = command.logDir;
    options.keysDir = keysDir;
    options.callTimeoutMs = timeoutMs;
    // Zero keeps the default of SuperviseOptions. This must come before the probe time-out, which
    // is derived from hangMs.
    if (command.hangMs) options.hangMs = command.hangMs;
    // Half the hang limit, at most 500 ms: a hangMs of 600 gives 300, one of 3000 gives 500.
    options.probeTimeoutMs = std::min<unsigned long>(500, options.hangMs / 2);
    // Must live until superviseWiring returns, since its destructor puts the old handlers back.
    const StopSignals signals;
    return superviseWiring(orb, wiring, command.file, options, out, err, signals.requested());
}

int runDown(CORBA::ORB_ptr orb, const Command& command, const std::string& defaultHost,
            unsigned long timeoutMs, const std::string& keysDir, std::ostream& out,
            std::ostream& err) {
    Wiring wiring;
    if (!load(command, &wiring, err)) return 2;
    const ThreadCallTimeout bound(timeoutMs);
    Session session(orb, timeoutMs);
    std::vector<std::string> hosts = hostsOfWiring(wiring, defaultHost);
    // A failure here is kept in `status` but does not prevent the shutdowns below.
    int status = stopHosts(session, hosts, out, err);
    // The file's `host` lines in reverse, then the hosts it names otherwise.
    const DeclaredState declared = declaredState(wiring, defaultHost);
    std::vector<DeclaredHost> order(declared.hosts.rbegin(), declared.hosts.rend());
    const std::string logDir = command.logDir.empty() ? defaultLogDir() : command.logDir;
    for (const auto& h : order) {
        const std::string& host = h.address;
        std::string why;
        // A host `up` started on this machine is gone only once its process
        // has ended, not already when it stops answering.
        const pid_t pid = runningHostPid(h, logDir, ownProgramDir(), keysDir);
        try {
            RTC::Control_ptr control = session.control(host);
            // `pid` has to be taken before this call, while the process can still be found.
            session.call(hostWords(host), [&] { control->shutdown(); });
        } catch (const Failure& f) {
            err << "compctl: down: " << h.name << " (" << host << "): " << f.what() << "\n";
            status = 1;
            // A host that cannot be reached or refuses is reported and not waited for; the
            // remaining hosts still get their turn.
            continue;
        }
        // Checked between probes only, so the last probe may run past the 10 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool gone = false;
        while (!gone && std::chrono::steady_clock::now() < deadline) {
            // With a negative pid, silence is enough. Otherwise the lookup must also stop
            // returning the same pid, and it is made only once the host no longer answers.
            gone = !answers(orb, host, 300, &why) &&
                   (pid < 0 || runningHostPid(h, logDir, ownProgramDir(), keysDir) != pid);
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (gone) {
            out << h.name << " (" << host << "): shut down\n";
        } else {
            err << "compctl: down: " << h.name << " (" << host
                << ") still runs 10 s after its shutdown\n";
            status = 1;
        }
    }
    return status;
}

int runStatus(Session& session, const Command& command, const std::string& defaultHost,
              std::ostream& out, std::ostream& err) {
    Wiring wiring;
    if (!load(command, &wiring, err)) return 2;
    const ThreadCallTimeout bound(session.timeoutMs());
    const DeclaredState declared = declaredState(wiring, defaultHost);
    Observations observed;
    SystemSnapshot actual;
    for (const auto& h : declared.hosts) {
        HostObservation o;
        try {
            o.startId = startIdOf(session, h.address);
            actual[h.address] = takeSnapshotWithSettings(session, h.address);
            // Set last: a host whose start id was read but whose snapshot failed counts as not
            // answering, with the reason in `why` and no entry in `actual`.
            o.answers = true;
        } catch (const Failure& f) {
            o.why = f.what();
        }
        // Stored for failed hosts too, so compareDeclared receives an observation for each
        // declared host.
        observed[h.address] = o;
    }
    int differences = 0;
    for (const auto& f : compareDeclared(declared, actual, observed)) {
        // Matching items are printed as well, but only differences count towards the exit status.
        if (f.differs) ++differences;
        out << (f.differs ? "DIFF " : "ok   ") << kindWords(f.kind) << " " << f.subject << ": "
            << f.actual << "\n";
    }
    if (differences)
        out << counted(differences, "difference") << " from " << command.file << "\n";
    else
        out << "no difference from " << command.file << "\n";
    return differences ? 1 : 0;
}

}  // namespace compctl
