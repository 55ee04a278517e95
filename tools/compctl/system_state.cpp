/*
 * Walks a host's snapshot in instance-name order, calling no host, to match recorded peer names
 * against an in-port and to sort components by type and state into stop actions.
 */
#include "system_state.h"

#include <algorithm>

namespace compctl {

std::string peerName(const Address& out, const Address& in) {
    return in.host == out.host ? in.local() : objectUrl(in);
}

std::vector<Address> findSources(const std::string& host, const HostSnapshot& snapshot,
                                 const Address& in) {
    std::vector<Address> sources;
    for (const auto& [instance, component] : snapshot.components) {
        for (const auto& [port, peers] : component.peers) {
            const Address out{host, instance, port};
            // Peers match as text, so the name is rebuilt from this out-port's side: "inst.port"
            // if `in` has the same host string, otherwise its full URL.
            if (std::find(peers.begin(), peers.end(), peerName(out, in)) != peers.end())
                sources.push_back(out);
        }
    }
    return sources;
}

StopPlan planStop(const std::string& host, const HostSnapshot& snapshot) {
    StopPlan plan;
    for (const auto& [instance, component] : snapshot.components) {
        if ((component.type == "brisko" || component.type == "solver") &&
            component.state == "active")
            plan.deactivate.push_back({host, instance, ""});
        // Every state but "active", "error" included, lands in idleSimulators.
        if (component.type == "halmir")
            (component.state == "active" ? plan.zeroVelocity : plan.idleSimulators)
                .push_back({host, instance, "vel"});
    }
    return plan;
}

}  // namespace compctl
