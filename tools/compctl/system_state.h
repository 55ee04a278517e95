// What compctl knows of running hosts, as plain data taken from the control
// objects' list() and factories(), and the decisions made from it alone:
// which out-port feeds an in-port, and what `stop` must do on a host.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "address.h"
#include "command.h"

namespace compctl {

struct ServiceSnapshot {
    std::string name;  // e.g. "com_fk"
    std::string type;  // e.g. "ComFk"
};

struct ComponentSnapshot {
    ComponentSnapshot() = default;
    ComponentSnapshot(std::string type, std::string state,
                      std::map<std::string, std::vector<std::string>> peers = {})
        : type(std::move(type)), state(std::move(state)), peers(std::move(peers)) {}

    std::string type;   // implementation id, e.g. "kelda"
    std::string state;  // "created", "inactive", "active", "error"
    // Out-port name -> its connections' peers, as the host names them:
    // "inst.port" in the same host, "corbaloc::H:P/inst.port" elsewhere.
    std::map<std::string, std::vector<std::string>> peers;
    double rateHz = 0;  // the rate set; 0: not known
    std::vector<ServiceSnapshot> services;
    // The settings its services read back (settings_readback.h), by the verb
    // that sets each; only when settingsRead.
    bool settingsRead = false;
    std::map<Verb, std::vector<double>> settings;
};

struct HostSnapshot {
    std::vector<std::string> factories;
    std::map<std::string, ComponentSnapshot> components;  // by instance name
};

using SystemSnapshot = std::map<std::string, HostSnapshot>;  // by "H:P"

// How the host of `out` names the in-port `in` as a connection's peer.
std::string peerName(const Address& out, const Address& in);

// The out-ports on `host` (described by `snapshot`) connected to `in`, as
// full addresses.
std::vector<Address> findSources(const std::string& host, const HostSnapshot& snapshot,
                                 const Address& in);

// What stops the arm on one host: deactivate every active frame control
// ("brisko") and solver ("solver"); write zero velocity into every active
// simulator's ("halmir") "vel" in-port. An inactive simulator does not move
// and takes no samples: it is only named.
struct StopPlan {
    std::vector<Address> deactivate;
    std::vector<Address> zeroVelocity;
    std::vector<Address> idleSimulators;
};
StopPlan planStop(const std::string& host, const HostSnapshot& snapshot);

}  // namespace compctl
