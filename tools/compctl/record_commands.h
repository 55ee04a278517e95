// `record` and `play` as compctl runs them: the MCAP file opened, Ctrl-C and
// SIGTERM taken while they run, the progress line on `err` and a summary
// line on `out`. Each returns the exit status; failures print on `err`.
#pragma once

#include <ostream>

#include "command.h"
#include "command_line.h"
#include "session.h"

namespace compctl {

int runRecord(Session& session, const Command& command, const GlobalOptions& options,
              std::ostream& out, std::ostream& err);

int runPlay(Session& session, const Command& command, std::ostream& out, std::ostream& err);

}  // namespace compctl
