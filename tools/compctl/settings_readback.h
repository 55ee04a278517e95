// Reading back every setting of a component through the read operations of
// its services. `get` prints each as the compctl command that sets it
// (`set-tool kelda0 1 0 0 ...`), so the output can be pasted into a wiring
// file or run again to restore the settings; `dump`, `apply`, `status` and
// `up` compare them with what a wiring file declares.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "address.h"
#include "command.h"
#include "session.h"
#include "system_state.h"

namespace compctl {

struct ReadSetting {
    Verb verb;  // the verb that sets it, e.g. Verb::SetTool
    std::vector<double> values;
};

// Calls every read of each service of `services` that compctl knows (a
// service of another type has no settings it can read). Throws Failure with
// one sentence for any failed call.
std::vector<ReadSetting> readSettings(Session& session, const Address& component,
                                      const std::vector<ServiceSnapshot>& services);

// The host's state (takeSnapshot) with every component's settings read.
HostSnapshot takeSnapshotWithSettings(Session& session, const std::string& host);

// "set-tool NAME V1 ... V12": numbers written so that they parse back to the
// same double.
std::string settingCommand(Verb verb, const std::string& name, const std::vector<double>& values);

// Asks the host which services `component` offers and prints one command per
// setting. A component without settings gets one sentence saying so. Throws
// Failure with the host's words for an instance the host does not have.
void printSettings(Session& session, const Address& component, std::ostream& out);

}  // namespace compctl
