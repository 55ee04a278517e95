// `compctl view`: runs the view server for the hosts of a wiring file or
// those given with --host, prints one ready line with its address, and
// serves until SIGINT or SIGTERM.
#pragma once

#include <omniORB4/CORBA.h>

#include <ostream>

#include "command.h"

namespace view {

// Returns the exit status (0 after a signal, 1 when the server could not
// start or the file could not be read).
int runView(CORBA::ORB_ptr orb, const compctl::Command& command, unsigned long timeoutMs,
            std::ostream& out, std::ostream& err);

}  // namespace view
