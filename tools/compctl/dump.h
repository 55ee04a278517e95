// `dump`: the running system as a wiring file, which `apply` takes again.
// Written from what the hosts give: a `host NAME H:P` line per host (the
// file's names, and its run parts, when the command names a wiring file;
// else a name made from the host's program name), the modules loaded, the
// components (`create TYPE as INST`, in the order that gives the same
// instance names on fresh hosts), their connections (policies other than the
// default as options; a peer on another dumped host by its name), rates,
// the settings their services read back (exact doubles) and activation
// (frame control and solvers last). Applied to the system it came from it
// changes nothing; applied to fresh hosts of the same programs it gives a
// system whose dump is the same apart from the addresses and the header.
#pragma once

#include <ostream>
#include <set>
#include <string>

#include "command.h"
#include "session.h"

namespace compctl {

// The hosts of the command's --file, then every --host given (`stopHosts`);
// `defaultHost` when there are none. 2 for a bad file, 1 when a host
// cannot be read.
int runDump(Session& session, const Command& command, const std::string& defaultHost,
            std::ostream& out, std::ostream& err);

// A host alias made from a program name ("briskoComp", "/x/comphost"): the
// base name with every character an alias cannot hold replaced by '_',
// then a number from 2 when `taken` has it already.
std::string aliasForProgram(const std::string& program, const std::set<std::string>& taken);

}  // namespace compctl
