/*
 * Works out which wiring steps still have to run by playing them against a copy of the hosts'
 * state, without contacting a host. planApply hands the same snapshot to planOne for each step in
 * file order; planOne judges the step and writes its effect into the snapshot for the steps after
 * it. Two loads of one missing factory thus give Run, then Skip. The order of the steps therefore
 * matters, and the plan has one entry per step.
 */
#include "apply_plan.h"

#include <algorithm>

#include "setting_match.h"

namespace compctl {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

PlannedStep planOne(const WiringStep& step, SystemSnapshot& state) {
    const Command& c = step.command;
    // A step runs with its whole command unless a case below decides otherwise.
    PlannedStep planned{step.line, PlannedStep::Kind::Run, c, ""};
    auto skip = [&](const std::string& why) {
        planned.kind = PlannedStep::Kind::Skip;
        planned.note = why;
        return planned;
    };
    switch (c.verb) {
        case Verb::Load: {
            // operator[] adds an empty entry for a host that the snapshot lacks, so such a host
            // counts as having nothing loaded.
            auto& factories = state[c.targets[0].host].factories;
            if (contains(factories, c.targets[0].instance))
                return skip("factory " + c.targets[0].instance + " is present");
            factories.push_back(c.targets[0].instance);
            return planned;
        }
        case Verb::Create: {
            auto& components = state[c.targets[0].host].components;
            const auto found = components.find(c.instance);
            if (found == components.end()) {
                // A new component is entered as inactive, so a later activate of it is planned to
                // run.
                components[c.instance] = ComponentSnapshot(c.targets[0].instance, "inactive");
                return planned;
            }
            // The name is taken by another type. The snapshot keeps the existing component, and
            // later steps are judged against that one.
            if (found->second.type != c.targets[0].instance) {
                planned.kind = PlannedStep::Kind::Conflict;
                planned.note = c.instance + " exists as a " + found->second.type + ", not a " +
                               c.targets[0].instance;
                return planned;
            }
            return skip(c.instance + " exists");
        }
        case Verb::Delete:
            // Erasing a missing component does nothing, and the step runs either way. A later
            // create of the same name then runs too.
            state[c.targets[0].host].components.erase(c.targets[0].instance);
            return planned;
        case Verb::Connect:
        case Verb::Disconnect: {
            const Address& out = c.targets[0];
            auto& peers = state[out.host].components[out.instance].peers[out.port];
            const std::string peer = peerName(out, c.targets[1]);
            const bool connected = contains(peers, peer);
            if (c.verb == Verb::Connect) {
                if (connected) return skip(out.local() + " is connected to " + peer);
                peers.push_back(peer);
            } else {
                if (!connected) return skip(out.local() + " is not connected to " + peer);
                peers.erase(std::find(peers.begin(), peers.end(), peer));
            }
            return planned;
        }
        case Verb::Activate: {
            // The target list is rebuilt with only the components not yet active: of three targets
            // with one active, two remain. A component named twice is kept once, because its first
            // mention already marks it active.
            planned.command.targets.clear();
            for (const auto& t : c.targets) {
                auto& component = state[t.host].components[t.instance];
                if (component.state == "active") continue;
                component.state = "active";
                planned.command.targets.push_back(t);
            }
            if (planned.command.targets.empty()) return skip("already active");
            return planned;
        }
        case Verb::Deactivate:
            // Runs even when the targets are inactive already; recording the state makes a later
            // activate run again.
            for (const auto& t : c.targets) state[t.host].components[t.instance].state = "inactive";
            return planned;
        default: {
            // Verbs whose effect cannot be compared with the snapshot run each time.
            if (!isReadableSetting(c.verb)) return planned;
            auto& components = state[c.targets[0].host].components;
            // find is used instead of operator[] so that a setting for an unknown component does
            // not create that component in the snapshot.
            const auto found = components.find(c.targets[0].instance);
            if (found == components.end()) return planned;
            if (matchSetting(found->second, c) == SettingMatch::Same)
                return skip(c.targets[0].instance + " holds it (read back)");
            // Recorded so that a later setting is compared with this one and not with what the
            // host held at the start.
            recordSetting(found->second, c);
            return planned;
        }
    }
}

}  // namespace

// The snapshot is taken by value, so the planned effects do not reach the caller's copy.
std::vector<PlannedStep> planApply(const std::vector<WiringStep>& steps, SystemSnapshot state) {
    std::vector<PlannedStep> plan;
    plan.reserve(steps.size());
    for (const auto& step : steps) plan.push_back(planOne(step, state));
    return plan;
}

}  // namespace compctl
