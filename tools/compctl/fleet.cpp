#include "fleet.h"

#include <algorithm>

#include "apply_plan.h"
#include "operations.h"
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

int stopHosts(Session& session, const std::vector<std::string>& hosts, std::ostream& out,
              std::ostream& err) {
    int failures = 0;
    auto attempt = [&](const std::string& doing, auto action) {
        try {
            action();
            out << doing << ": done\n";
        } catch (const Failure& f) {
            ++failures;
            err << "compctl: stop: " << doing << " failed: " << f.what() << "\n";
        }
    };
    for (const auto& host : hosts) {
        StopPlan plan;
        bool known = false;
        attempt("reading " + host, [&] {
            plan = planStop(host, takeSnapshot(session, host));
            known = true;
        });
        if (!known) continue;
        for (const auto& c : plan.deactivate) {
            attempt("deactivating " + c.instance + " on " + host, [&] {
                RTC::Control_ptr control = session.control(host);
                session.call(hostWords(host), [&] { control->deactivate(c.instance.c_str()); });
            });
        }
        for (const auto& port : plan.zeroVelocity)
            attempt("zero velocity into " + port.local() + " on " + host,
                    [&] { writeSample(session, port, std::vector<double>(7, 0.0)); });
    }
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
    SystemSnapshot state;
    try {
        for (const auto& host : hostsOfWiring(wiring, defaultHost))
            state[host] = takeSnapshot(session, host);
    } catch (const Failure& f) {
        err << "compctl: apply " << name << ": " << f.what() << "\n";
        return 1;
    }
    const std::vector<PlannedStep> plan = planApply(wiring.steps, state);
    for (const auto& step : plan) {
        if (step.kind == PlannedStep::Kind::Conflict) {
            err << "compctl: " << where << step.line << ": " << step.note
                << " (nothing was changed)\n";
            return 1;
        }
    }
    for (const auto& step : plan) {
        const std::string line = where + std::to_string(step.line) + ": ";
        if (step.kind == PlannedStep::Kind::Skip) {
            out << line << "skipped: " << step.note << "\n";
            continue;
        }
        try {
            runOperation(session, step.command, out);
            out << line << verbName(step.command.verb) << " done\n";
        } catch (const Failure& f) {
            err << "compctl: " << line << f.what() << "\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace compctl
