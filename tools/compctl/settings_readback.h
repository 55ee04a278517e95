// `get`: reads back every setting of one component through the read
// operations of its services and prints each as the compctl command that
// sets it (`set-tool kelda0 1 0 0 ...`), so the output can be pasted into a
// wiring file or run again to restore the settings.
#pragma once

#include <ostream>

#include "address.h"
#include "session.h"

namespace compctl {

// Asks the host which services `component` offers (with their types), calls
// every read of each service it knows and prints one command per setting,
// numbers written so that they parse back to the same double. A component
// without settings gets one sentence saying so. Throws Failure with the
// host's words for an instance the host does not have, and with one sentence
// for any failed call.
void printSettings(Session& session, const Address& component, std::ostream& out);

}  // namespace compctl
