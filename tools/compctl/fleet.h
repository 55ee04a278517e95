// The commands that span hosts: `stop` and `apply`. Both return the exit
// status and print their failures on `err` themselves. A program that holds
// a parsed wiring (wiring.h, with its host aliases overridden as it needs)
// calls applyWiring and stopHosts directly.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "command.h"
#include "session.h"
#include "wiring.h"

namespace compctl {

// Stops the arm on every host of the command (its --host list, the hosts of
// its --file with its --host-alias overrides, or else `defaultHost`): as
// stopHosts. 2 for a bad file.
int runStop(Session& session, const Command& command, const std::string& defaultHost,
            std::ostream& out, std::ostream& err);

// Stops the arm on each of `hosts` ("H:P"): carries on past failures, names
// each, and returns 1 if any part failed.
int stopHosts(Session& session, const std::vector<std::string>& hosts, std::ostream& out,
              std::ostream& err);

// Applies a wiring file (with the command's --host-alias overrides): parses
// and checks all of it, then as applyWiring. 2 for a bad file.
int runApply(Session& session, const Command& command, const std::string& defaultHost,
             std::ostream& out, std::ostream& err);

// Applies a parsed wiring (`name` in messages, e.g. its file): reads the
// identity and the state of every host it names, plans (apply_plan.h) with
// hosts and connection peers compared by identity (host_identity.h), then
// runs the steps in order, stopping at the first failure; 1 for a failure.
int applyWiring(Session& session, Wiring wiring, const std::string& name,
                const std::string& defaultHost, std::ostream& out, std::ostream& err);

// Every host a wiring names, `defaultHost` too if a name has no host.
std::vector<std::string> hostsOfWiring(const Wiring& wiring, const std::string& defaultHost);

}  // namespace compctl
