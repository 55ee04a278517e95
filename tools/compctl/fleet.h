// The commands that span hosts: `stop` and `apply`. Both return the exit
// status and print their failures on `err` themselves.
#pragma once

#include <ostream>

#include "command.h"
#include "session.h"

namespace compctl {

// Stops the arm on every host of the command (its --host list, the hosts of
// its --file, or else `defaultHost`): carries on past failures, names each,
// and returns 1 if any part failed.
int runStop(Session& session, const Command& command, const std::string& defaultHost,
            std::ostream& out, std::ostream& err);

// Applies a wiring file: parses and checks all of it, reads the state of
// every host it names, plans (apply_plan.h), then runs the steps in order,
// stopping at the first failure. 2 for a bad file, 1 for a failure.
int runApply(Session& session, const Command& command, const std::string& defaultHost,
             std::ostream& out, std::ostream& err);

}  // namespace compctl
