/*
 * Folds the steps of a wiring into the state they leave, compares that state with snapshots of the
 * running hosts, and plans how to put one host back. compareDeclared takes the folded state and
 * yields findings, which hostsThatLostState reduces to the hosts worth restoring. planRestore
 * folds the wiring again for itself, and activeAfterRestore and describeRestore then read its
 * plan. Everything works on values passed in; carrying out a plan is left to the caller.
 * Components are matched by whole Address, so one that stands for a component must have an empty
 * port.
 */
#include "declared_state.h"

#include <algorithm>

#include "fleet.h"
#include "setting_match.h"

namespace compctl {

namespace {

template <class List, class Item>
bool contains(const List& list, const Item& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Works on a copy, so the wiring keeps its unresolved hosts. Later code compares hosts as plain
// strings, which only works once each step names its host in full.
std::vector<WiringStep> resolvedSteps(const Wiring& wiring, const std::string& defaultHost) {
    std::vector<WiringStep> steps = wiring.steps;
    for (auto& step : steps) resolveHosts(&step.command, defaultHost);
    return steps;
}

std::string named(const Address& a) { return a.host + "/" + a.local(); }

// The types that planRestore activates last, after the out-ports in waitFor.
bool isControl(const std::string& type) { return type == "brisko" || type == "solver"; }

// An empty result means the file does not declare the component; planRestore then asks the
// snapshot for the type.
std::string typeOf(const DeclaredState& declared, const Address& component) {
    for (const auto& c : declared.components)
        if (c.component == component) return c.type;
    return "";
}

void addOnce(std::vector<Address>& list, const Address& a) {
    if (!contains(list, a)) list.push_back(a);
}

// The hosts a step acts on or reads from.
std::vector<std::string> hostsOf(const Command& c) {
    // Targets come first and the source of a ref last; planRestore relies on hosts[0] being the
    // host of the first target.
    std::vector<std::string> hosts;
    for (const auto& t : c.targets) hosts.push_back(t.host);
    if (c.ref.haveFrom) hosts.push_back(c.ref.from.host);
    return hosts;
}

}  // namespace

// The settings that read back, and the samples written (which do not).
bool isSetting(Verb verb) {
    return isReadableSetting(verb) || verb == Verb::Write || verb == Verb::Ref;
}

// Replays the steps in file order, each one adding to or taking from the lists, so a later step
// wins over an earlier one. Create, activate and then delete of one component leaves it neither in
// components nor in active.
DeclaredState declaredState(const Wiring& wiring, const std::string& defaultHost) {
    DeclaredState d;
    d.hosts = wiring.declaredHosts;
    for (const auto& host : hostsOfWiring(wiring, defaultHost)) {
        const bool known = std::any_of(d.hosts.begin(), d.hosts.end(),
                                       [&](const DeclaredHost& h) { return h.address == host; });
        if (!known) d.hosts.push_back({host, host, "", {}, 0});
    }
    for (const auto& step : resolvedSteps(wiring, defaultHost)) {
        const Command& c = step.command;
        // Null for a step without targets. Load, create and delete dereference it, so they must
        // name one.
        const Address* t = c.targets.empty() ? nullptr : &c.targets[0];
        switch (c.verb) {
            case Verb::Load:
                if (!contains(d.modules, std::make_pair(t->host, t->instance)))
                    d.modules.emplace_back(t->host, t->instance);
                break;
            case Verb::Create: {
                // What t->instance means depends on the verb: the module for load, the type for
                // create, the component itself for delete. The name of a created component is in
                // c.instance.
                const Address component{t->host, c.instance, ""};
                auto& list = d.components;
                // A second create of the same component replaces the first, so its type and line
                // are those of the last one.
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [&](const auto& x) { return x.component == component; }),
                           list.end());
                list.push_back({component, t->instance, step.line});
                break;
            }
            case Verb::Delete: {
                const Address component{t->host, t->instance, ""};
                auto& list = d.components;
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [&](const auto& x) { return x.component == component; }),
                           list.end());
                // Without this a deleted component would still be expected to be active, and
                // reported as missing.
                d.active.erase(std::remove(d.active.begin(), d.active.end(), component),
                               d.active.end());
                break;
            }
            case Verb::Connect:
            case Verb::Disconnect: {
                auto& list = d.connections;
                // Connect also removes the old entry first, so a pair of ports appears at most
                // once, with the line of its last connect.
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [&](const auto& x) {
                                              return x.out == c.targets[0] && x.in == c.targets[1];
                                          }),
                           list.end());
                if (c.verb == Verb::Connect)
                    list.push_back({c.targets[0], c.targets[1], step.line});
                break;
            }
            case Verb::Activate:
                for (const auto& a : c.targets) addOnce(d.active, a);
                break;
            case Verb::Deactivate:
                for (const auto& a : c.targets)
                    d.active.erase(std::remove(d.active.begin(), d.active.end(), a),
                                   d.active.end());
                break;
            default:
                // Verbs that are not settings leave nothing to compare and drop out here.
                if (!isSetting(c.verb)) break;
                // A readable setting given again replaces the earlier one:
                // the component holds the last.
                if (isReadableSetting(c.verb)) {
                    auto& list = d.settings;
                    list.erase(std::remove_if(list.begin(), list.end(),
                                              [&](const DeclaredSetting& x) {
                                                  return x.command.verb == c.verb &&
                                                         x.command.targets[0] == c.targets[0];
                                              }),
                               list.end());
                }
                // Settings that cannot be read back skip the removal above, so several of them for
                // one component all stay, in file order.
                d.settings.push_back({c, step.line});
                break;
        }
    }
    return d;
}

// Yields one finding per declared item. Nothing undeclared is reported: an extra component or
// connection on a host goes unmentioned.
std::vector<Finding> compareDeclared(const DeclaredState& declared, const SystemSnapshot& actual,
                                     const Observations& observed) {
    std::vector<Finding> findings;
    auto answers = [&](const std::string& host) {
        const auto found = observed.find(host);
        return found != observed.end() && found->second.answers;
    };
    auto snapshotOf = [&](const std::string& host) -> const HostSnapshot* {
        const auto found = actual.find(host);
        return found == actual.end() ? nullptr : &found->second;
    };
    // A finding about something on `host`: unknown while the host is silent.
    auto add = [&](Finding::Kind kind, const std::string& host, const std::string& subject,
                   int line, bool good, const std::string& actualWords) {
        // A host counts as reachable only when it was observed to answer and also has a snapshot.
        // Otherwise the caller's verdict is overruled: a setting passed as good still differs,
        // with the words "host does not answer".
        const bool reachable = answers(host) && snapshotOf(host);
        findings.push_back({kind, host, subject, reachable ? actualWords : "host does not answer",
                            !reachable || !good, line, ""});
    };
    // Host findings do not go through add, because a silent host needs its own words here, with
    // the reason when one is known.
    for (const auto& h : declared.hosts) {
        const auto found = observed.find(h.address);
        const bool ok = found != observed.end() && found->second.answers;
        const std::string words =
            ok ? "answers, identity " + found->second.startId
               : "does not answer" + (found != observed.end() && !found->second.why.empty()
                                          ? ": " + found->second.why
                                          : std::string());
        findings.push_back(
            {Finding::Kind::Host, h.address, h.name + " " + h.address, words, !ok, h.line, ""});
    }
    for (const auto& [host, module] : declared.modules) {
        const HostSnapshot* s = snapshotOf(host);
        const bool ok = s && contains(s->factories, module);
        add(Finding::Kind::Module, host, "module " + module + " on " + host, 0, ok,
            ok ? "loaded" : "not loaded");
    }
    for (const auto& c : declared.components) {
        const HostSnapshot* s = snapshotOf(c.component.host);
        // Ends in one of three ways: no such component stays "missing", another type gives "is a"
        // and that type, and the right type gives "exists" and its state. The state does not
        // affect the verdict; activation has findings of its own.
        std::string words = "missing";
        bool ok = false;
        if (s) {
            const auto found = s->components.find(c.component.instance);
            if (found != s->components.end()) {
                ok = found->second.type == c.type;
                words = ok ? "exists, " + found->second.state : "is a " + found->second.type;
            }
        }
        add(Finding::Kind::Component, c.component.host, named(c.component) + " (" + c.type + ")",
            c.line, ok, words);
    }
    for (const auto& s : declared.settings) {
        const Address& t = s.command.targets[0];
        const std::string subject = std::string(verbName(s.command.verb)) + " " + named(t);
        const HostSnapshot* host = snapshotOf(t.host);
        const ComponentSnapshot* component = nullptr;
        if (host) {
            const auto found = host->components.find(t.instance);
            if (found != host->components.end()) component = &found->second;
        }
        // matchSetting needs a component to read from, so a missing one is settled first, even for
        // a setting that could not be read back.
        if (!component) {
            add(Finding::Kind::Setting, t.host, subject, s.line, false, "its component is missing");
            continue;
        }
        switch (matchSetting(*component, s.command)) {
            case SettingMatch::Same:
                add(Finding::Kind::Setting, t.host, subject, s.line, true, "reads back as set");
                break;
            case SettingMatch::Differs:
                add(Finding::Kind::Setting, t.host, subject, s.line, false,
                    heldSetting(*component, s.command.verb));
                break;
            // Passed as good because there is nothing to compare; calling it a difference would
            // make the host look as if it had lost state for good.
            case SettingMatch::Unknown:
                add(Finding::Kind::Setting, t.host, subject, s.line, true,
                    "set at start-up, not read back");
                break;
        }
    }
    for (const auto& c : declared.connections) {
        const HostSnapshot* s = snapshotOf(c.out.host);
        bool ok = false;
        if (s) {
            const auto component = s->components.find(c.out.instance);
            if (component != s->components.end()) {
                // Only the out-port's side is looked at: its peers must contain the name peerName
                // gives for the in-port. The snapshot of the in-port's host is not consulted.
                const auto port = component->second.peers.find(c.out.port);
                ok = port != component->second.peers.end() &&
                     contains(port->second, peerName(c.out, c.in));
            }
        }
        add(Finding::Kind::Connection, c.out.host, named(c.out) + " -> " + named(c.in), c.line, ok,
            ok ? "connected" : "not connected");
        // add leaves otherHost empty, so it is filled in on the finding just appended.
        // hostsThatLostState needs it to excuse connections into a silent host.
        findings.back().otherHost = c.in.host;
    }
    for (const auto& a : declared.active) {
        const HostSnapshot* s = snapshotOf(a.host);
        // Stays "missing" when the component is not there, so that and every state other than
        // "active" count as a difference.
        std::string state = "missing";
        if (s) {
            const auto found = s->components.find(a.instance);
            if (found != s->components.end()) state = found->second.state;
        }
        add(Finding::Kind::Activation, a.host, named(a) + " active", 0, state == "active", state);
    }
    return findings;
}

std::set<std::string> hostsThatLostState(const std::vector<Finding>& findings) {
    // The silent hosts are collected in a pass of their own, because a connection may have to be
    // checked against any of them. With A answering and B silent, a missing connection from A to B
    // does not put A in the result, but a missing component on A does.
    std::set<std::string> silent;
    for (const auto& f : findings)
        if (f.kind == Finding::Kind::Host && f.differs) silent.insert(f.host);
    std::set<std::string> hosts;
    for (const auto& f : findings) {
        if (!f.differs || f.kind == Finding::Kind::Host || silent.count(f.host)) continue;
        if (f.kind == Finding::Kind::Connection && silent.count(f.otherHost)) continue;
        hosts.insert(f.host);
    }
    return hosts;
}

std::vector<Address> activeComponents(const std::string& host, const HostSnapshot& snapshot) {
    std::vector<Address> active;
    for (const auto& [instance, component] : snapshot.components)
        if (component.state == "active") active.push_back({host, instance, ""});
    return active;
}

// Works in stages: stop the arm if need be, pick the steps that concern the host, let planApply
// drop what already holds, then sort the components to activate. `after` is `now` with the stopped
// components marked inactive. It does not take in the planned steps, so components about to be
// made are tracked in `created`.
RestorePlan planRestore(const Wiring& wiring, const std::string& defaultHost,
                        const std::string& host, const SystemSnapshot& now,
                        const std::set<std::string>& answering, bool restarted,
                        const std::vector<Address>& keepActive) {
    RestorePlan plan;
    const DeclaredState declared = declaredState(wiring, defaultHost);
    SystemSnapshot after = now;
    // A restored simulator or kinematics measures a pose that jumped (a
    // simulator comes back in its start pose): the arm is stopped first, and
    // frame control, reactivated last, holds the pose it then finds. Any
    // other host's restore leaves the rest running, so frame control keeps
    // its reference and the move goes on once the loop is whole again.
    const bool measuresThePose =
        std::any_of(declared.components.begin(), declared.components.end(), [&](const auto& c) {
            return c.component.host == host && (c.type == "halmir" || c.type == "kelda");
        });
    // Goes over every answering host, not just the restored one, since the control components to
    // stop may run elsewhere.
    for (const auto& h : answering) {
        if (!measuresThePose) break;
        const auto found = now.find(h);
        if (found == now.end()) continue;
        const StopPlan stop = planStop(h, found->second);
        for (const auto& a : stop.deactivate) {
            plan.deactivate.push_back(a);
            // Lets the activation loop below see these as not active, so the wanted ones are
            // started again. One that is neither active in the file nor in keepActive stays
            // stopped.
            after[a.host].components[a.instance].state = "inactive";
        }
        plan.zeroVelocity.insert(plan.zeroVelocity.end(), stop.zeroVelocity.begin(),
                                 stop.zeroVelocity.end());
    }

    std::vector<WiringStep> steps;
    for (const auto& step : resolvedSteps(wiring, defaultHost)) {
        const Command& c = step.command;
        // Activation is planned at the end from the folded state, where its order can be
        // controlled.
        if (c.verb == Verb::Activate || c.verb == Verb::Deactivate) continue;
        const std::vector<std::string> hosts = hostsOf(c);
        // A connection belongs to both its ends, any other step to the host of its first target.
        // Connect from A to B is thus taken when restoring A or B, while a ref on B that reads
        // from A is taken for B only.
        const bool touches = c.verb == Verb::Connect || c.verb == Verb::Disconnect
                                 ? contains(hosts, host)
                                 : !hosts.empty() && hosts[0] == host;
        // Every host of the step must answer, including the one a ref reads from; otherwise the
        // step is left out of this plan.
        const bool reachable = std::all_of(
            hosts.begin(), hosts.end(), [&](const std::string& h) { return answering.count(h); });
        if (touches && reachable) steps.push_back(step);
    }
    plan.steps = planApply(steps, after);
    std::vector<Address> created;
    for (const auto& p : plan.steps)
        if (p.kind == PlannedStep::Kind::Run && p.command.verb == Verb::Create)
            created.push_back({p.command.targets[0].host, p.command.instance, ""});
    for (auto& p : plan.steps) {
        if (p.kind != PlannedStep::Kind::Run) continue;
        if (isSetting(p.command.verb)) {
            const Address& t = p.command.targets[0];
            // A setting read back from a component that was there runs only
            // because it differs (planApply skips one it holds); one that
            // cannot be read (a written sample) is done again only for a new
            // component or process.
            const auto hostNow = now.find(t.host);
            // True only if the component was there before the restore and its value could be
            // compared. It looks at `now`, the state as it was read.
            const bool readBack =
                hostNow != now.end() && hostNow->second.components.count(t.instance) &&
                matchSetting(hostNow->second.components.at(t.instance), p.command) !=
                    SettingMatch::Unknown;
            // Take a written sample on a component that is still there: readBack is false, so with
            // restarted false and no create in the plan it is skipped. A restarted host or a newly
            // created component makes it run.
            if (!readBack && !restarted && !contains(created, Address{t.host, t.instance, ""})) {
                p.kind = PlannedStep::Kind::Skip;
                p.note = "set before; it cannot be read back";
                continue;
            }
            // Counts only steps that still run, as the skipped ones have left by the continue
            // above. Loads and disconnects run without being counted.
            ++plan.settings;
        } else if (p.command.verb == Verb::Create) {
            ++plan.components;
        } else if (p.command.verb == Verb::Connect) {
            ++plan.connections;
        }
    }

    // The file's active components come first, then those of keepActive not already among them.
    std::vector<Address> wanted = declared.active;
    for (const auto& a : keepActive) addOnce(wanted, a);
    for (const auto& a : wanted) {
        if (!answering.count(a.host)) continue;
        // A component this plan creates is activated whatever the snapshot says, since the
        // snapshot describes the time before the create. Without this test it would look "missing"
        // and be passed over.
        const bool isNew = contains(created, a);
        const auto hostState = after.find(a.host);
        std::string state = "missing";
        if (hostState != after.end()) {
            const auto found = hostState->second.components.find(a.instance);
            if (found != hostState->second.components.end()) state = found->second.state;
        }
        if (!isNew && state == "active") continue;
        if (!isNew && state == "missing") {
            // Only the restored host's components are noted as absent; a missing one on another
            // host is dropped from this plan.
            if (a.host == host) plan.absent.push_back(a);
            continue;
        }
        // The file's type comes first. A component known only through keepActive takes its type
        // from the snapshot, which decides whether it is activated first or last.
        std::string type = typeOf(declared, a);
        if (type.empty() && hostState != after.end())
            type = hostState->second.components[a.instance].type;
        (isControl(type) ? plan.activateLast : plan.activateFirst).push_back(a);
    }
    // Waiting matters only when control components are to be started. The ports of every answering
    // host are listed, not just those of the restored one.
    if (!plan.activateLast.empty()) {
        for (const auto& c : declared.components) {
            if (!answering.count(c.component.host)) continue;
            if (c.type == "halmir")
                plan.waitFor.push_back({c.component.host, c.component.instance, "th"});
            if (c.type == "kelda")
                plan.waitFor.push_back({c.component.host, c.component.instance, "frame"});
        }
    }
    return plan;
}

// `now` must be the snapshot the plan was made from, or the deactivated components would not
// match.
std::vector<Address> activeAfterRestore(const RestorePlan& plan, const SystemSnapshot& now) {
    std::vector<Address> active;
    for (const auto& [host, snapshot] : now)
        for (const auto& a : activeComponents(host, snapshot))
            if (!contains(plan.deactivate, a)) active.push_back(a);
    // Puts back what was stopped only for the restore: a component in both deactivate and
    // activateLast is left out above and added here. Those in plan.absent are not included.
    for (const auto* list : {&plan.activateFirst, &plan.activateLast})
        for (const auto& a : *list) addOnce(active, a);
    return active;
}

// Zero takes the plural too: 0 gives "0 settings".
std::string counted(long n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string describeRestore(const RestorePlan& plan) {
    return "restored " + counted(plan.components, "component") + ", " +
           counted(plan.connections, "connection") + ", " + counted(plan.settings, "setting");
}

}  // namespace compctl
