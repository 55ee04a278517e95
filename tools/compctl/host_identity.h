// One host reached under several names ("localhost:2810", "127.0.0.1:2810")
// is one host: the "H:P" its control object gives as its own URL. apply
// compares hosts and connection peers in these terms, so a file that names a
// host differently from the last one still finds what is there; it reaches
// each host at the address the file gives.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "command.h"
#include "system_state.h"
#include "wiring.h"

namespace compctl {

class Session;

// "H:P" as written -> "H:P" as that host names itself.
using HostIdentities = std::map<std::string, std::string>;

// What `host` says it is (its control object's url without "corbaloc::").
std::string askIdentity(Session& session, const std::string& host);

// `steps` with every host replaced by its identity (a host `ids` does not
// know is kept as it is).
std::vector<WiringStep> inIdentities(std::vector<WiringStep> steps, const HostIdentities& ids);

// `snapshot` with each remote peer "corbaloc::H:P/inst.port" named by the
// identity of H:P.
HostSnapshot inIdentities(HostSnapshot snapshot, const HostIdentities& ids);

// `command` (in identities) with each host back at an address written for it
// (the first in `ids`' order), by which this tool reaches it.
Command atWrittenHosts(Command command, const HostIdentities& ids);

}  // namespace compctl
