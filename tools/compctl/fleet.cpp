#include "fleet.h"

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "apply_plan.h"
#include "host_identity.h"
#include "operations.h"
#include "settings_readback.h"
#include "wiring.h"

namespace compctl {

std::vector<std::string> hostsOfWiring(const Wiring& wiring, const std::string& defaultHost) {
    std::vector<std::string> hosts = wiring.hosts;
    if (wiring.usesDefaultHost && std::find(hosts.begin(), hosts.end(), defaultHost) == hosts.end())
        hosts.push_back(defaultHost);
    return hosts;
}

int runStop(Session& session, const Command& command, const std::string& defaultHost,
            std::ostream& out, std::ostream& err) {
    std::vector<std::string> hosts = command.stopHosts;
    if (!command.file.empty()) {
        Wiring wiring;
        std::string error;
        if (!loadWiring(command.file, command.hostAliases, &wiring, &error)) {
            err << "compctl: " << error << "\n";
            return 2;
        }
        for (const auto& h : hostsOfWiring(wiring, defaultHost))
            if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(h);
    }
    if (hosts.empty()) hosts.push_back(defaultHost);
    return stopHosts(session, hosts, out, err);
}

namespace {

// Runs `work(session, i)` for i in [0, n) at once, each on a thread of its
// own with a session of its own on the ORB of `session` (a session serves
// one thread), and waits for all: each ends within the call time-out, so a
// host that does not answer delays the others by no more than that. Returns
// per item why it failed, or nothing.
template <class Work>
std::vector<std::optional<std::string>> inParallel(const Session& session, std::size_t n,
                                                   const Work& work) {
    std::vector<std::optional<std::string>> failures(n);
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        threads.emplace_back([&session, &work, &failures, i] {
            try {
                Session own(session.orb(), session.timeoutMs());
                work(own, i);
            } catch (const Failure& f) {
                failures[i] = f.what();
            } catch (const CORBA::Exception& e) {
                failures[i] = std::string("the ORB failed: ") + e._name();
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
    return failures;
}

// Prints one line per action, in the order given: "DOING: done" on `out` or
// the failure on `err`; returns how many failed.
int report(const std::vector<std::string>& doing,
           const std::vector<std::optional<std::string>>& failures, std::ostream& out,
           std::ostream& err) {
    int failed = 0;
    for (std::size_t i = 0; i < doing.size(); ++i) {
        if (failures[i]) {
            ++failed;
            err << "compctl: stop: " << doing[i] << " failed: " << *failures[i] << "\n";
        } else {
            out << doing[i] << ": done\n";
        }
    }
    return failed;
}

std::string zeroWords(const Address& port) {
    return "zero velocity into " + port.local() + " on " + port.host;
}

}  // namespace

// The motion stops only once nothing commands it any more: frame control and
// the solvers would overwrite a zero velocity written while they run. So all
// hosts are read first, then every frame control and solver is deactivated,
// and only then the simulators get their zero velocity; each step on all
// hosts at once.
int stopHosts(Session& session, const std::vector<std::string>& hosts, std::ostream& out,
              std::ostream& err) {
    std::vector<HostSnapshot> snapshots(hosts.size());
    std::vector<std::string> reading;
    for (const auto& host : hosts) reading.push_back("reading " + host);
    const auto readFailures = inParallel(session, hosts.size(), [&](Session& own, std::size_t i) {
        snapshots[i] = takeSnapshot(own, hosts[i]);
    });
    int failures = report(reading, readFailures, out, err);

    StopPlan plan;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (readFailures[i]) continue;
        const StopPlan one = planStop(hosts[i], snapshots[i]);
        auto append = [](std::vector<Address>& to, const std::vector<Address>& from) {
            to.insert(to.end(), from.begin(), from.end());
        };
        append(plan.deactivate, one.deactivate);
        append(plan.zeroVelocity, one.zeroVelocity);
        append(plan.idleSimulators, one.idleSimulators);
    }

    auto deactivate = [&](Session& own, std::size_t i) {
        const Address& c = plan.deactivate[i];
        RTC::Control_ptr control = own.control(c.host);
        own.callRepeatable(hostWords(c.host), [&] { control->deactivate(c.instance.c_str()); });
    };
    std::vector<std::string> deactivating;
    for (const auto& c : plan.deactivate)
        deactivating.push_back("deactivating " + c.instance + " on " + c.host);
    failures +=
        report(deactivating, inParallel(session, plan.deactivate.size(), deactivate), out, err);

    auto zero = [&](Session& own, std::size_t i) {
        writeSample(own, plan.zeroVelocity[i], std::vector<double>(7, 0.0));
    };
    std::vector<std::string> zeroing;
    for (const auto& port : plan.zeroVelocity) zeroing.push_back(zeroWords(port));
    failures += report(zeroing, inParallel(session, plan.zeroVelocity.size(), zero), out, err);
    for (const auto& port : plan.idleSimulators)
        out << zeroWords(port) << ": skipped, " << port.instance << " is inactive\n";

    if (failures) err << "compctl: stop: " << failures << " part(s) failed, see above\n";
    return failures ? 1 : 0;
}

int runApply(Session& session, const Command& command, const std::string& defaultHost,
             std::ostream& out, std::ostream& err) {
    Wiring wiring;
    std::string error;
    if (!loadWiring(command.file, command.hostAliases, &wiring, &error)) {
        err << "compctl: " << error << "\n";
        return 2;
    }
    return applyWiring(session, std::move(wiring), command.file, defaultHost, out, err);
}

int applyWiring(Session& session, Wiring wiring, const std::string& name,
                const std::string& defaultHost, std::ostream& out, std::ostream& err) {
    for (auto& step : wiring.steps) resolveHosts(&step.command, defaultHost);
    const std::string where = name + ":";
    const std::vector<std::string> hosts = hostsOfWiring(wiring, defaultHost);
    HostIdentities ids;
    std::map<std::string, HostSnapshot> snapshots;
    try {
        for (const auto& host : hosts) {
            ids[host] = askIdentity(session, host);
            snapshots[host] = takeSnapshotWithSettings(session, host);
        }
    } catch (const Failure& f) {
        err << "compctl: apply " << name << ": " << f.what() << "\n";
        return 1;
    }
    // The hosts compared as what they are, whatever the file calls them.
    SystemSnapshot state;
    for (const auto& [host, snapshot] : snapshots) state[ids[host]] = inIdentities(snapshot, ids);
    const std::vector<PlannedStep> plan = planApply(inIdentities(wiring.steps, ids), state);
    for (const auto& step : plan) {
        if (step.kind == PlannedStep::Kind::Conflict) {
            err << "compctl: " << where << step.line << ": " << step.note
                << " (nothing was changed)\n";
            return 1;
        }
    }
    int ran = 0;
    for (const auto& step : plan) {
        const std::string line = where + std::to_string(step.line) + ": ";
        if (step.kind == PlannedStep::Kind::Skip) {
            out << line << "skipped: " << step.note << "\n";
            continue;
        }
        ++ran;
        try {
            runOperation(session, atWrittenHosts(step.command, ids), out);
            out << line << verbName(step.command.verb) << " done\n";
        } catch (const Failure& f) {
            err << "compctl: " << line << f.what() << "\n";
            return 1;
        }
    }
    if (ran == 0) out << name << ": nothing to do, the hosts hold all of it\n";
    return 0;
}

}  // namespace compctl
