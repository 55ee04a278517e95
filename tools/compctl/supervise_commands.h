// The verbs over a wiring's hosts as processes: up (supervisor.h), down and
// status. Each loads the command's file (with its --host-alias overrides;
// 2 for a bad file) and returns the exit status.
#pragma once

#include <omniORB4/CORBA.h>

#include <ostream>
#include <string>

#include "command.h"
#include "session.h"

namespace compctl {

// Supervises until SIGINT or SIGTERM (handled only meanwhile). With a
// `keysDir` (compctl's own keys folder) each host started runs with its own
// key there (supervisor.h).
int runUp(CORBA::ORB_ptr orb, const Command& command, const std::string& defaultHost,
          unsigned long timeoutMs, const std::string& keysDir, std::ostream& out,
          std::ostream& err);

// Stops the arm (as `stop --file`), then shuts the hosts down in the reverse
// order of the file, waiting (bounded) until each stops answering.
int runDown(CORBA::ORB_ptr orb, const Command& command, const std::string& defaultHost,
            unsigned long timeoutMs, const std::string& keysDir, std::ostream& out,
            std::ostream& err);

// Prints the file's state against the hosts', one line each, differences
// marked; 0 only when nothing differs.
int runStatus(Session& session, const Command& command, const std::string& defaultHost,
              std::ostream& out, std::ostream& err);

}  // namespace compctl
